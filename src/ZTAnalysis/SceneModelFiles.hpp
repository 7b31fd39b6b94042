// Where the detection model and its contract file are found. The application ships
// one scene detector ("scene-detector.onnx" + "scene-detector.json") that finds people,
// pets and vehicles; a pair in the state folder ("VehicleModel/model.onnx" +
// "contract.json") replaces it for vehicles.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zt {

struct SceneModelFiles {
    std::filesystem::path model;
    std::filesystem::path contract;

    static constexpr std::string_view bundledModel = "scene-detector.onnx";
    static constexpr std::string_view bundledContract = "scene-detector.json";
    static constexpr std::string_view userFolder = "VehicleModel";
    static constexpr std::string_view userModel = "model.onnx";
    static constexpr std::string_view userContract = "contract.json";

    // Folders the bundled pair is looked for in, in order: beside the program, its
    // "models" folder, the installed data folder, then the build's own output.
    static std::vector<std::filesystem::path> bundledFolders();

    // The first folder holding both bundled files.
    static std::optional<SceneModelFiles> bundled(const std::vector<std::filesystem::path>& folders);
    static std::optional<SceneModelFiles> bundled() { return bundled(bundledFolders()); }

    // The state folder's pair when both files are there, else the bundled one.
    static std::optional<SceneModelFiles> vehicle(const std::filesystem::path& stateFolder,
                                                  const std::vector<std::filesystem::path>& folders);
    static std::optional<SceneModelFiles> vehicle(const std::filesystem::path& stateFolder) {
        return vehicle(stateFolder, bundledFolders());
    }
};

}  // namespace zt
