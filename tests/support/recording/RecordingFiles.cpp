/*
 * Handles whole files for the recording tests and judges a finished fragmented MP4 from three
 * sides: a walk over its boxes, the packet list ffprobe gives, and a full decode by ffmpeg.
 * expectPlayableRecording joins these and compares the file with the access units it should hold.
 * Both tools are started through the shell by name, so they must be on the PATH.
 */
#include "support/recording/RecordingFiles.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zt::test {

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the XXXXXX in place, so it needs a mutable string, which afterwards holds
    // the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-rec-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each box starts with a 4-byte big-endian size, which counts the header itself, and a 4-character
// type. A first box of size 24 therefore puts the next one at offset 24. A truncated or malformed
// box ends the walk, and the types found before it are still returned.
std::vector<std::string> topLevelBoxes(const Bytes& file) {
    std::vector<std::string> types;
    std::size_t offset = 0;
    while (file.size() - offset >= 8) {
        std::uint64_t size = readUInt32BE(file.data() + offset);
        // Size 1 means a 64-bit size follows the type: words 1 and 16 give 4294967312. Size 0
        // means the box runs to the end of the file. With size 1 and under 16 bytes left, size
        // stays 1 and the check below stops the walk.
        if (size == 1 && file.size() - offset >= 16) {
            size = (std::uint64_t{readUInt32BE(file.data() + offset + 8)} << 32) |
                   readUInt32BE(file.data() + offset + 12);
        } else if (size == 0) {
            size = file.size() - offset;
        }
        // This also keeps offset within the file, so the unsigned subtraction in the loop
        // condition can't wrap.
        if (size < 8 || size > file.size() - offset) break;
        types.emplace_back(reinterpret_cast<const char*>(file.data() + offset + 4), 4);
        offset += size;
    }
    return types;
}

std::string runCommand(const std::string& command, int* exitStatus) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // -1 stands for a shell that did not exit normally, for example one ended by a signal.
    if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

namespace {
std::string shellQuoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}
}  // namespace

ProbeResult probe(const std::filesystem::path& file) {
    ProbeResult result;
    // Beside the system's temp files, never beside the probed file (its disk may be full).
    std::string jsonPath = (std::filesystem::temp_directory_path() / "zt-probe-XXXXXX").string();
    const int fd = ::mkstemp(jsonPath.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    result.errors = runCommand(
        "ffprobe -v error -show_entries "
        "stream=codec_name,codec_tag_string,width,height,time_base,start_time,duration:"
        "packet=pts,duration,flags -of json " +
        shellQuoted(file) + " > " + shellQuoted(jsonPath));
    std::ifstream in(jsonPath);
    // With exceptions off, bad JSON yields a discarded value, so the caller gets an error text in
    // the result and not a throw.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    std::filesystem::remove(jsonPath);
    if (json.is_discarded()) {
        result.errors += "\n(unreadable ffprobe output)";
        return result;
    }
    if (json.contains("streams") && !json["streams"].empty()) {
        const auto& s = json["streams"][0];
        result.codecName = s.value("codec_name", "");
        result.codecTag = s.value("codec_tag_string", "");
        result.width = s.value("width", 0);
        result.height = s.value("height", 0);
        const std::string tb = s.value("time_base", "1/1");
        // Only the denominator is kept: "1/90000" gives 90000. Callers divide pts by it, which
        // takes the numerator to be 1.
        result.timeBaseDen = std::atoi(tb.substr(tb.find('/') + 1).c_str());
        // ffprobe writes these times as JSON strings, hence the text default and atof.
        result.startTime = std::atof(s.value("start_time", "0").c_str());
        result.duration = std::atof(s.value("duration", "0").c_str());
    }
    if (json.contains("packets")) {
        for (const auto& p : json["packets"]) {
            ProbedPacket packet;
            packet.pts = p.value("pts", std::int64_t{-1});
            packet.duration = p.value("duration", std::int64_t{0});
            packet.keyframe = p.value("flags", "").find('K') != std::string::npos;
            result.packets.push_back(packet);
        }
    }
    return result;
}

std::string decodeErrors(const std::filesystem::path& file) {
    // The null muxer discards the frames after decoding them, so an empty result means ffmpeg
    // decoded the file without reporting an error.
    return runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -f null -");
}

// Joins the mdat payloads in file order, without their 8-byte headers: a box of size 108 adds 100
// bytes. Only plain 32-bit sizes are followed, so a size of 0 or 1 ends the walk here.
Bytes mediaBytes(const Bytes& file) {
    Bytes out;
    std::size_t offset = 0;
    while (file.size() - offset >= 8) {
        const std::size_t size = readUInt32BE(file.data() + offset);
        if (size < 8 || size > file.size() - offset) break;
        if (std::string_view(reinterpret_cast<const char*>(file.data() + offset + 4), 4) == "mdat") {
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset + 8),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        }
        offset += size;
    }
    return out;
}

std::int64_t expectPlayableRecording(const std::filesystem::path& path,
                                     const std::vector<AccessUnit>& units) {
    SCOPED_TRACE(path.string());
    if (units.empty()) {
        ADD_FAILURE() << "no units";
        return 0;
    }
    const Bytes file = readFile(path);
    const auto boxes = topLevelBoxes(file);
    EXPECT_GE(boxes.size(), 4u);
    // EXPECT_GE lets the test run on, so this return protects the two index accesses below.
    if (boxes.size() < 2) return 0;
    EXPECT_EQ(boxes[0], "ftyp");
    EXPECT_EQ(boxes[1], "moov");
    // After ftyp and moov come moof/mdat pairs, so the total is even, with moof at even indexes.
    EXPECT_EQ(boxes.size() % 2, 0u);
    for (std::size_t i = 2; i < boxes.size(); ++i) EXPECT_EQ(boxes[i], i % 2 == 0 ? "moof" : "mdat") << i;
    // covered ends up at the end of the last complete box. A stray tail, even one under 8 bytes
    // that topLevelBoxes passes over silently, leaves it short of the file size.
    std::size_t covered = 0;
    for (std::size_t offset = 0; file.size() - offset >= 8;) {
        const std::size_t size = readUInt32BE(file.data() + offset);
        if (size < 8 || size > file.size() - offset) break;
        offset += size;
        covered = offset;
    }
    EXPECT_EQ(covered, file.size()) << "bytes after the last box";

    // Equality over the joined bytes catches a sample that was dropped, reordered or altered.
    Bytes expected;
    for (const auto& u : units) expected.insert(expected.end(), u.bytes().begin(), u.bytes().end());
    EXPECT_TRUE(mediaBytes(file) == expected) << "sample bytes differ from the units";

    const auto probed = probe(path);
    const VideoCodec codec = units.front().codec;
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(probed.codecName, codec == VideoCodec::hevc ? "hevc" : "h264");
    EXPECT_EQ(probed.codecTag, codec == VideoCodec::hevc ? "hvc1" : "avc1");
    EXPECT_EQ(probed.packets.size(), units.size());
    // Equal counts make front() and the indexing below valid, as units is not empty here.
    if (probed.packets.size() == units.size() && probed.timeBaseDen > 0) {
        EXPECT_TRUE(probed.packets.front().keyframe);
        EXPECT_NEAR(probed.startTime, units.front().presentationSeconds(), 1e-6);
        const double tb = probed.timeBaseDen;
        std::int64_t durationSum = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const auto& p = probed.packets[i];
            EXPECT_NEAR(p.pts / tb, units[i].presentationSeconds(), 1e-6) << i;
            EXPECT_EQ(p.keyframe, units[i].isKeyframe) << i;
            if (i > 0) {
                EXPECT_GT(p.pts, probed.packets[i - 1].pts) << i;
            }
            // A lone unit has no successor to take a duration from, so zero is accepted for it.
            if (units.size() > 1) {
                EXPECT_GT(p.duration, 0) << i;
            }
            durationSum += p.duration;
        }
        const double span = units.back().presentationSeconds() - units.front().presentationSeconds();
        const double mean = units.size() > 1 ? span / static_cast<double>(units.size() - 1) : 0;
        // The last sample is expected to last the mean interval, within two ticks. Units at 0, 1,
        // 2 and 3 s have span 3 and mean 1, so the durations must add up to 4 s.
        EXPECT_NEAR(durationSum / tb, span + mean, 2 / tb);
    }
    EXPECT_EQ(decodeErrors(path), "");
    // The number of fragments: 8 boxes less ftyp and moov make 3 pairs.
    return static_cast<std::int64_t>(boxes.size() - 2) / 2;
}

}  // namespace zt::test
