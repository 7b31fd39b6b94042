/*
 * Forms candidate paths for a model and its contract and accepts a pair when both are regular
 * files in the same folder, so a model is not matched with a contract from elsewhere. vehicle()
 * tries the state folder first and then hands over to bundled(), which walks its folders in order
 * and stops at the first full pair. An empty result means no folder held both files.
 */
#include "ZTAnalysis/SceneModelFiles.hpp"

#include <system_error>

namespace zt {

namespace {

// With the error_code overload a missing or unreadable path counts as no file instead of throwing.
bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::optional<SceneModelFiles> pair(const std::filesystem::path& folder, std::string_view model,
                                    std::string_view contract) {
    SceneModelFiles files{folder / model, folder / contract};
    if (isFile(files.model) && isFile(files.contract)) return files;
    return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> SceneModelFiles::bundledFolders() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const auto dir = exe.parent_path();
        out.push_back(dir);
        out.push_back(dir / "models");
        out.push_back(dir / ".." / "share" / "zentaro" / "models");
    }
#ifdef ZT_SCENE_MODEL_BUILD_DIR
    out.emplace_back(ZT_SCENE_MODEL_BUILD_DIR);
#endif
    return out;
}

std::optional<SceneModelFiles> SceneModelFiles::bundled(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders)
        if (auto files = pair(folder, bundledModel, bundledContract)) return files;
    return std::nullopt;
}

std::optional<SceneModelFiles> SceneModelFiles::vehicle(const std::filesystem::path& stateFolder,
                                                        const std::vector<std::filesystem::path>& folders) {
    // An empty state folder would make the candidate relative to the working directory.
    if (!stateFolder.empty())
        if (auto files = pair(stateFolder / userFolder, userModel, userContract)) return files;
    return bundled(folders);
}

}  // namespace zt
