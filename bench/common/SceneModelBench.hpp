// The bundled scene model for the detector's benches, and the model through the runtime's
// own API with nothing around it: the reference they measure their own runs against.
#pragma once

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "ZTAnalysis/SceneModelFiles.hpp"

namespace zt::bench {

// The bundled model's files; a bench without them cannot run.
inline const SceneModelFiles& bundledSceneModel() {
    static const SceneModelFiles files = [] {
        auto found = SceneModelFiles::bundled();
        if (!found) throw std::runtime_error("the bundled scene detector is missing");
        return *found;
    }();
    return files;
}

// Runs `model` on `input` (one 384 × 384 RGB tensor) once per iteration, on `threads`
// intra-op threads without spinning, as the app's sessions are set up.
inline void runSceneModelBare(benchmark::State& state, const std::filesystem::path& model,
                              std::vector<float>& input, int threads) {
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    options.SetInterOpNumThreads(1);
    options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
    options.AddConfigEntry(kOrtSessionOptionsConfigAllowInterOpSpinning, "0");
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::Session session(env, model.c_str(), options);
    const std::int64_t shape[] = {1, 3, 384, 384};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const char* inputNames[] = {"tensors"};
    const char* outputNames[] = {"boxes", "logits"};
    for (auto _ : state) {
        Ort::Value value = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape, 4);
        auto result = session.Run(Ort::RunOptions{nullptr}, inputNames, &value, 1, outputNames, 2);
        benchmark::DoNotOptimize(result.data());
    }
}

}  // namespace zt::bench
