// The memory an XMLTree holds for a large ONVIF reply (a 4 MiB GetProfiles-like body with
// 130,000 small children, each with an attribute and text), against the reply's own size; the
// peak of the whole parse (the reply buffer, Expat and the tree being built); and the parse
// time against a plain pass of Expat over the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ZTONVIF/XMLTree.hpp"
#include "common/Figure.hpp"
#include "common/ThroughputReporter.hpp"

// Live heap bytes of everything allocated through operator new (malloc's usable sizes).
namespace {
std::atomic<std::int64_t> liveBytes{0};
}  // namespace

// Out of line, so the compiler does not pair the malloc inside with deletes elsewhere.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
    return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p) liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

// Every heap byte of the process, Expat's own included: malloc and its kin are replaced here
// (the shared libraries' calls bind to these too, Expat's default memory functions among
// them) and forward to glibc's entry points. Usable sizes, live and the highest since a reset.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<std::int64_t> heapLive{0};
std::atomic<std::int64_t> heapPeak{0};

void noteAllocated(void* p) {
    if (p == nullptr) return;
    const std::int64_t now = heapLive += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
void noteFreed(void* p) {
    if (p != nullptr) heapLive -= static_cast<std::int64_t>(malloc_usable_size(p));
}
void* aligned(std::size_t alignment, std::size_t size) {
    void* p = __libc_memalign(alignment, size);
    noteAllocated(p);
    return p;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    noteAllocated(p);
    return p;
}
void free(void* p) noexcept {
    noteFreed(p);
    __libc_free(p);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    noteAllocated(p);
    return p;
}
void* realloc(void* p, std::size_t size) noexcept {
    const std::int64_t before = p ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (q != nullptr || size == 0) heapLive -= before;  // moved, grown in place or freed
    noteAllocated(q);
    return q;
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return aligned(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return aligned(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    void* p = aligned(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr std::size_t kChildren = 130'000;
constexpr std::size_t kReplyBytes = 4 << 20;

const std::string& reply() {
    static const std::string text = [] {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
            "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><env:Body><trt:GetProfilesResponse>\n";
        const std::string tail = "</trt:GetProfilesResponse></env:Body></env:Envelope>\n";
        char item[64];
        for (std::size_t i = 0; i < kChildren; ++i) {
            std::snprintf(item, sizeof item, "<tt:Item a=\"%06zu\">%zu</tt:Item>\n", i, i % 10);
            s += item;
        }
        // Padded to the size of the reply, in the text of the last child's parent.
        if (s.size() + tail.size() < kReplyBytes) s += std::string(kReplyBytes - s.size() - tail.size(), ' ');
        return s + tail;
    }();
    return text;
}

void BM_XMLTreeParse(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = zt::XMLTree::parse(reply());
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

// Expat alone, with handlers that do nothing: what reading the bytes costs.
void BM_ExpatOnly(benchmark::State& state) {
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(
            p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        benchmark::DoNotOptimize(XML_Parse(p, reply().data(), static_cast<int>(reply().size()), XML_TRUE));
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

BENCHMARK(BM_XMLTreeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string& input = reply();
    const std::int64_t before = liveBytes.load();
    auto tree = zt::XMLTree::parse(input);
    const std::int64_t held = liveBytes.load() - before;
    if (!tree || tree->element({"GetProfilesResponse"})->children.size() != kChildren) {
        std::fprintf(stderr, "the reply did not parse as expected\n");
        return 1;
    }
    zt::bench::figure("xml_tree_bytes_per_input_byte",
                      static_cast<double>(held) / static_cast<double>(input.size()), "ratio");
    tree.reset();

    // The whole parse as a client does it: the reply's body arrives in a buffer of its own,
    // is parsed, and both are held while the tree is read.
    const std::int64_t baseline = heapLive.load();
    heapPeak = baseline;
    {
        const std::string body(input);
        auto parsed = zt::XMLTree::parse(body);
        benchmark::DoNotOptimize(parsed);
    }
    const std::int64_t peak = heapPeak.load() - baseline;
    if (const std::int64_t left = heapLive.load() - baseline; left != 0)
        std::fprintf(stderr, "heap accounting drifted by %lld bytes\n", static_cast<long long>(left));
    zt::bench::figure("xml_parse_peak_bytes_per_input_byte",
                      static_cast<double>(peak) / static_cast<double>(input.size()), "ratio");

    zt::bench::ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = reporter.bytesPerSecond["BM_XMLTreeParse"];
    const double expat = reporter.bytesPerSecond["BM_ExpatOnly"];
    if (ours > 0 && expat > 0) {
        zt::bench::figure("xml_tree_parse_MB_per_s", ours / 1e6, "MB/s");
        zt::bench::figure("xml_tree_parse_cost_vs_expat", expat / ours, "ratio");
    }
    return 0;
}
