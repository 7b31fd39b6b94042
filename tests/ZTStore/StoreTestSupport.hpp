// Helpers for the store tests: a private temporary folder and date literals.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "ZTStore/IndexDate.hpp"
#include "ZTStore/IndexedSceneEvent.hpp"

namespace zt::test {

// The constructor makes the folder and the destructor deletes it with its contents, so a test must
// keep this object alive for as long as it uses paths taken from it.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ztstore-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so the buffer must be writable and
        // is worth storing only after the call succeeds.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        // The error_code overload reports a failed removal here instead of throwing, since an
        // exception leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, possibly while the other object is still
    // in use.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// "2026-03-01 12:00:00.000" as a time point; throws on bad text.
inline std::chrono::system_clock::time_point at(const std::string& text) {
    auto date = IndexDate::parse(text);
    if (!date) throw std::invalid_argument("bad date literal " + text);
    return *date;
}

// A new open event as the analysis builds it.
inline IndexedSceneEvent sceneEvent(std::string id, std::string camera, std::string kind,
                                    std::chrono::system_clock::time_point started, double confidence = 0.5,
                                    std::optional<Bytes> cover = std::nullopt) {
    // The values are matched by position, so a change to the field order must be repeated here.
    return IndexedSceneEvent{
        std::move(id), std::move(camera), std::move(kind), started, std::nullopt, 0.1, 0.2, 0.3,
        0.4,           confidence,        std::move(cover)};
}

}  // namespace zt::test
