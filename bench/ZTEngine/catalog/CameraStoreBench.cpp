// The camera store's two costs: loading 64 cameras from a real keyring (list plus
// one read per camera) against plain libsecret doing the same search and reads,
// and storing one certificate pin into preferences of 256 entries against
// writing the same bytes by hand the same way (temporary file, fsync, rename).
// Runs itself inside a private keyring session (tests/support/keyring/with-keyring).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTFoundation/Hex.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "common/CounterRecorder.hpp"
#include "common/Figure.hpp"
#include "common/PrivateKeyring.hpp"
#include "support/CoroutineLoop.hpp"

namespace zt {
namespace {

// Each benchmark times our code and a hand-written equivalent back to back in every iteration and
// adds the seconds to two separate sums. The averages of those sums leave as counters, which main
// reads back from the recorder and turns into ratios. The catalog benchmark reaches its stored
// cameras through a global pointer, and the pin benchmark relies on a preferences file filled
// beforehand. The order in main therefore matters: enter the private keyring, store the cameras,
// fill the pins, run, then print.
constexpr int cameraCount = 64;
constexpr int pinCount = 256;
constexpr const char* service = "app.zentaro.camera";

// The members depend on their order: the catalog is created with the pool's executor, so the pool
// has to be declared first. Destruction runs the other way round and drops this reference to the
// catalog before the pool goes.
struct Keyring {
    test::CoroutineLoop loop;
    ThreadPool pool{2};
    std::shared_ptr<CameraCatalog> catalog = CameraCatalog::create(service, pool.executor());
    std::vector<UUID> ids;
    // The braces zero the whole schema. Only three attributes are filled in below, and libsecret
    // takes the first entry without a name as the end of the list.
    SecretSchema schema{};

    Keyring() {
        schema.name = "app.zentaro.camera";
        // Without the flag that ignores schema names, libsecret matches on the name too, so this
        // name has to be the one the stored items carry.
        schema.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {"server", "protocol", "account"};
        for (int i = 0; i < 3; ++i) {
            schema.attributes[i].name = names[i];
            schema.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        }
        for (int i = 0; i < cameraCount; ++i) {
            CameraSnapshot snapshot{UUID::random(), "Camera " + std::to_string(i)};
            StoredCamera stored{"rtsps://192.168.1." + std::to_string(i) + "/Streaming/Channels/101",
                                "rtsps://192.168.1." + std::to_string(i) + "/Streaming/Channels/102", "admin",
                                "correct horse battery " + std::to_string(i)};
            // Blocks until the add has finished, so all 64 cameras are in the keyring before any
            // timing starts.
            loop.run(catalog->add(snapshot, stored));
            ids.push_back(snapshot.id);
        }
    }

    // Reads the cameras one after another, never in parallel, which mirrors the lookup loop in
    // loadPlain. The summed address lengths only give the caller a result that depends on every
    // read.
    asio::awaitable<std::size_t> load() {
        auto cameras = co_await catalog->cameras();
        std::size_t bytes = 0;
        for (const auto& camera : cameras) bytes += (co_await catalog->storedCamera(camera.id)).main.size();
        co_return bytes;
    }

    // The plain libsecret way: one search for the list, one password lookup per camera.
    std::size_t loadPlain() {
        GError* error = nullptr;
        // Opens the session for transferring secrets up front, as part of the measured cost, since
        // this function runs whole inside the timed span.
        auto* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        // The table has no free functions, so it never tries to release its keys and values, which
        // are string constants.
        auto* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("server"), const_cast<char*>(service));
        g_hash_table_insert(attributes, const_cast<char*>("protocol"), const_cast<char*>("rtsp"));
        // SECRET_SEARCH_ALL is what makes this a list; without it libsecret returns at most one
        // match.
        GList* items = secret_service_search_sync(s, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        std::vector<std::string> accounts;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            auto* itemAttributes = secret_item_get_attributes(item);
            // The account is copied into a std::string because the attribute table that holds it
            // is released a few lines below.
            accounts.emplace_back(static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account")));
            g_free(secret_item_get_label(item));
            g_hash_table_unref(itemAttributes);
        }
        // The caller owns both the list and a reference to each item, so both are released here.
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attributes);
        g_object_unref(s);
        std::size_t bytes = 0;
        for (const auto& account : accounts) {
            gchar* secret =
                secret_password_lookup_sync(&schema, nullptr, &error, "server", service, "protocol", "rtsp",
                                            "account", account.c_str(), nullptr);
            // A lookup that finds nothing returns null and adds no bytes.
            if (secret) bytes += std::strlen(secret);
            secret_password_free(secret);
        }
        return bytes;
    }
};

// Benchmark functions are registered without arguments of their own, so main hands them the filled
// keyring through this pointer. It must be set before the benchmarks run.
Keyring* keyring = nullptr;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and the reference take turns in every iteration, so both meet the same
// load on a shared machine.
void BM_CatalogLoad64(benchmark::State& state) {
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(keyring->loop.run(keyring->load()));
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(keyring->loadPlain());
        plain += secondsSince(start);
    }
    // kAvgIterations divides by the iteration count, so the sum becomes a mean: 0.6 s over 20
    // iterations is 600 / 20 = 30 ms.
    state.counters["ours_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["libsecret_ms"] = benchmark::Counter(plain * 1e3, benchmark::Counter::kAvgIterations);
}
// The time the library reports covers both halves of an iteration; only the counters tell them
// apart. Real time is used because a load waits on work done outside this thread.
BENCHMARK(BM_CatalogLoad64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

const std::string pinSuite = "bench.pins";

void fillPins() {
    for (int i = 0; i < pinCount; ++i) {
        std::string host = "10.1.";
        host += std::to_string(i / 250);
        host += '.';
        host += std::to_string(i % 250);
        Bytes digest(32);
        for (std::size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<std::uint8_t>(i * 31 + b * 7);
        CertificatePins{pinSuite}.store(hex::encode(digest, ":"), RTSPURL(true, host, std::nullopt, "/"));
    }
}

void BM_PinStore(benchmark::State& state) {
    CertificatePins pins{pinSuite};
    RTSPURL url(true, "10.1.0.7", std::nullopt, "/");
    // This store comes before the file is read, so the captured text already holds this value. The
    // address is the one fillPins used for i = 7.
    pins.store("ab:cd", url);
    // The very bytes the store writes for the same content, written by hand.
    std::ifstream in(UserDefaults::suite(pinSuite)->file(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto dir = UserDefaults::directory();
    const auto file = dir / "plain.json";
    // The temporary file sits in the same directory as its target, because rename can only replace
    // a file within one filesystem.
    const auto temp = dir / ".plain.json.tmp";
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        pins.store("ab:cd", url);
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        // O_EXCL requires that the temporary file does not exist yet. The rename at the end of
        // each round takes the name away, so the next round can create it again.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        ::close(fd);
        ::rename(temp.c_str(), file.c_str());
        // Syncing the directory makes the rename itself durable; the earlier fsync covers only the
        // file's contents.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dfd);
        ::close(dfd);
        plain += secondsSince(start);
    }
    state.counters["ours_us"] = benchmark::Counter(ours * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["plain_us"] = benchmark::Counter(plain * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PinStore)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace zt
int main(int argc, char** argv) {
    // Comes before the Keyring object, whose constructor writes 64 cameras into whatever keyring
    // the process is using.
    zt::bench::enterPrivateKeyring(argc, argv);
    benchmark::Initialize(&argc, argv);
    zt::Keyring ring;
    zt::keyring = &ring;
    zt::fillPins();
    zt::bench::CounterRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    using zt::bench::figure;
    const double ours = recorder.latest("ours_ms");
    const double plain = recorder.latest("libsecret_ms");
    figure("catalog_load_64_ms", ours, "ms");
    // Both counters are in milliseconds, so the units cancel: 45 ms against 30 ms gives 1.5. A
    // reference that is not positive yields no ratio.
    if (plain > 0) figure("catalog_load_64_cost_vs_libsecret", ours / plain, "ratio");
    const double store = recorder.latest("ours_us");
    const double write = recorder.latest("plain_us");
    if (write > 0) figure("defaults_store_cost_vs_plain_write", store / write, "ratio");
    zt::keyring = nullptr;
    return 0;
}
