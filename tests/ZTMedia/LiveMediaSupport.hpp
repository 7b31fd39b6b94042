// Helpers for the live-side media tests: real encoded streams written to files and
// read back by FFmpeg's command-line tools.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ZTFoundation/Bytes.hpp"
#include "support/media/TestStreams.hpp"

namespace zt::test::live {

inline std::filesystem::path scratchDirectory() {
    auto dir = std::filesystem::temp_directory_path() /
               ("zt-live-media-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string run(const std::string& command) {
    std::array<char, 4096> buffer{};
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
    return output;
}

inline void writeFile(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream as an elementary Annex B file (".h264" or ".hevc").
inline std::filesystem::path writeElementary(const EncodedStream& stream, const std::filesystem::path& dir,
                                             const std::string& stem) {
    auto path = dir / (stem + (stream.codec == VideoCodec::hevc ? ".hevc" : ".h264"));
    Bytes all;
    for (const auto& picture : stream.pictures)
        all.insert(all.end(), picture.annexB.begin(), picture.annexB.end());
    writeFile(path, all);
    return path;
}

// ffprobe's key=value entries for the first video stream.
inline std::map<std::string, std::string> probeStream(const std::filesystem::path& path) {
    const std::string out =
        run("ffprobe -v error -select_streams v:0 -show_entries "
            "stream=width,height,coded_width,coded_height,sample_aspect_ratio,profile "
            "-of default=noprint_wrappers=1 '" +
            path.string() + "'");
    std::map<std::string, std::string> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return entries;
}

// FFmpeg's own decode of the file, converted to NV12 and packed: frame i at i * frameSize.
inline Bytes ffmpegDecodeNV12(const std::filesystem::path& path, int frames) {
    const auto out = path.parent_path() / (path.filename().string() + ".nv12");
    run("ffmpeg -v error -y -threads 1 -i '" + path.string() + "' -frames:v " + std::to_string(frames) +
        " -pix_fmt nv12 -f rawvideo '" + out.string() + "'");
    return readFile(out);
}

// Pictures of b follow those of a, as when a camera changes its encoding mid-stream.
inline EncodedStream concatenate(const EncodedStream& a, const EncodedStream& b) {
    EncodedStream joined = a;
    const std::int64_t offset = a.pictures.empty() ? 0 : a.pictures.back().pts90k + 3000;
    for (auto picture : b.pictures) {
        picture.pts90k += offset;
        joined.pictures.push_back(std::move(picture));
    }
    return joined;
}

}  // namespace zt::test::live
