// File and FFmpeg-probe helpers for tests of recorded segment files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets the process's umask for its lifetime (what a user's shell may have set).
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

// The permission bits of what is at `path` (links not followed).
inline mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void writeFile(const std::filesystem::path& path, const Bytes& data);
Bytes readFile(const std::filesystem::path& path);
// Top-level box types in order ("ftyp", "moov", "moof", "mdat", ...), up to a torn tail.
std::vector<std::string> topLevelBoxes(const Bytes& file);

// Runs a shell command; returns its stdout and stderr together.
std::string runCommand(const std::string& command, int* exitStatus = nullptr);

struct ProbedPacket {
    std::int64_t pts = 0;
    std::int64_t duration = 0;
    bool keyframe = false;
};
struct ProbeResult {
    std::string errors;  // ffprobe -v error output
    std::string codecName, codecTag;
    int width = 0, height = 0;
    int timeBaseDen = 0;  // stream time base 1/den
    double startTime = 0;
    double duration = 0;
    std::vector<ProbedPacket> packets;
};
ProbeResult probe(const std::filesystem::path& file);
// What `ffmpeg -v error -i file -f null -` prints; empty when the whole file decodes.
std::string decodeErrors(const std::filesystem::path& file);

// The sample bytes of every mdat in order.
Bytes mediaBytes(const Bytes& file);

// Checks a finished recording against the units written into it, with gtest
// expectations: ftyp, moov, then moof/mdat pairs and nothing else; the samples are
// the units' bytes unchanged; ffprobe reads it without error with the codec tag
// avc1/hvc1, a keyframe first, the units' own times (so the timeline starts at
// the first unit's time) and rising; durations add up to span + one mean frame
// interval; ffmpeg decodes the whole file without a message. Returns the number of
// fragments.
std::int64_t expectPlayableRecording(const std::filesystem::path& file, const std::vector<AccessUnit>& units);

}  // namespace zt::test
