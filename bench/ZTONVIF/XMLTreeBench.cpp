// The memory an XMLTree holds for a large ONVIF reply (a 4 MiB GetProfiles-like body with
// 130,000 small children, each with an attribute and text), against the reply's own size,
// and the parse time against a plain pass of Expat over the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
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
