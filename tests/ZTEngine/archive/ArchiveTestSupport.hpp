// An archive over a real index file in a temporary folder, and helpers to drive its queue.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "ZTEngine/archive/RecordingArchive.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/FragmentedFileWriter.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt::test {

using namespace std::chrono_literals;

inline const UUID kCamera = *UUID::parse("6F1A2B3C-0000-4000-8000-00000000CAFE");

struct ArchiveFixture {
    TemporaryFolder folder;
    ThreadPool pool{2};
    SerialQueue caller = pool.makeQueue("test");
    std::shared_ptr<RecordingIndex> index = RecordingIndex::create(folder.path() / "Recordings.sqlite");
    std::filesystem::path root = folder.path() / "Recordings";
    std::shared_ptr<const RecordingFolder> recordingFolder =
        std::make_shared<const RecordingFolder>(UUID::random(), root, std::nullopt);
    RecordingArchive::CapacityReader capacity;
    std::shared_ptr<RecordingArchive> archive;

    // By default a roomy volume: the machine's own free space must not decide a test.
    // Tests of a real volume pass VolumeCapacity::read.
    explicit ArchiveFixture(RecordingArchive::CapacityReader reader = roomyVolume())
        : capacity(std::move(reader)) {
        std::filesystem::create_directories(root);
        archive = RecordingArchive::create(recordingFolder, index, pool.executor(), capacity);
    }
    static RecordingArchive::CapacityReader roomyVolume() {
        return [](const std::filesystem::path&) {
            constexpr std::int64_t tb = 1'000'000'000'000;
            return std::optional<VolumeCapacity>(VolumeCapacity{tb / 2, tb});
        };
    }
    ~ArchiveFixture() { archive.reset(); }

    template <class T>
    T run(asio::awaitable<T> op) {
        return asio::co_spawn(caller.executor(), std::move(op), asio::use_future).get();
    }
    // Runs fn on the archive's queue and waits for it.
    template <class F>
    auto onArchive(F fn) {
        return asio::post(archive->queue().executor(), asio::use_future(std::move(fn))).get();
    }

    std::filesystem::path file(const std::string& relative) const { return root / relative; }
    // A finished row and a file of `bytes` bytes.
    void addSegment(const std::string& path, std::chrono::system_clock::time_point start, double seconds,
                    std::int64_t bytes, bool writeFile = true) {
        const auto url = file(path);
        std::filesystem::create_directories(url.parent_path());
        if (writeFile) writeFileOfSize(url, bytes);
        index->beginSegment(recordingFolder->id, kCamera, path, start);
        index->finishSegment(recordingFolder->id, kCamera, path, start,
                             start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                         std::chrono::duration<double>(seconds)),
                             bytes, true);
    }
    static void writeFileOfSize(const std::filesystem::path& url, std::int64_t bytes) {
        writeFile(url, Bytes(static_cast<std::size_t>(bytes), 0x11));
    }
};

// Records `frames` pictures of a small real stream into `path` as a recorder does and stops
// without finishing the file (as a killed process leaves it). Returns the units.
inline std::vector<AccessUnit> recordUnfinished(const std::filesystem::path& path, int frames) {
    const auto units = encodeSmallStream(VideoCodec::h264, frames, 10, 200'000);
    SampleBufferFactory factory;
    std::filesystem::create_directories(path.parent_path());
    auto writer = FragmentedFileWriter::create(path, std::chrono::system_clock::now(), units.front(),
                                               factory.formatDescriptionFor(units.front()).description, 0.4);
    for (const auto& u : units) writer->append(factory.makeSampleBuffer(u, false, false));
    writer->sink().close();  // no last fragment, no finish
    return units;
}

}  // namespace zt::test
