// Runs models through ONNX Runtime on the CPU. Each session gets a fixed, small
// thread count with spinning off: the runtime's default busy-waits on every core
// between pictures.
#pragma once

#include "ZTAnalysis/InferenceBackend.hpp"

namespace zt {

class OnnxRuntimeBackend : public InferenceBackend {
  public:
    explicit OnnxRuntimeBackend(int threadsPerSession = 2);
    std::unique_ptr<InferenceSession> load(const std::filesystem::path& model) override;

  private:
    int threads_;
};

}  // namespace zt
