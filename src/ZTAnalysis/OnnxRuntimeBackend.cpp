/*
 * Loads model files with ONNX Runtime and runs them on the CPU. load() opens a session in one
 * shared environment and wraps it in an OnnxSession, which notes the model's output names once.
 * run() uses those names to request only outputs that exist, then returns tensors that keep the
 * runtime's memory alive. Runtime exceptions from either step leave as InferenceError, so callers
 * need not know the runtime's types.
 */
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"

#include <algorithm>
#include <system_error>

#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>

namespace zt {

namespace {

Ort::Env& environment() {
    // Built on the first load and shared by every session. C++ makes this initialisation
    // thread-safe, so concurrent first loads create one environment.
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "zentaro");
    return env;
}

class OnnxSession : public InferenceSession {
  public:
    explicit OnnxSession(Ort::Session session) : session_(std::move(session)) {
        Ort::AllocatorWithDefaultOptions allocator;
        // The runtime's name buffer is freed at the end of the statement, so the name is copied
        // into a string.
        for (std::size_t i = 0; i < session_.GetOutputCount(); ++i)
            outputs_.push_back(session_.GetOutputNameAllocated(i, allocator).get());
    }

    std::vector<std::optional<Tensor>> run(const std::string& inputName, const TensorView& input,
                                           const std::vector<std::string>& outputNames) override {
        // The data is passed on as float pointers below, so another element type would be misread.
        if (input.element != TensorElement::float32)
            throw InferenceError("model input must be 32-bit floats");
        // Points into the caller's strings, which outlive the run, and keeps their order.
        std::vector<const char*> present;
        for (const auto& name : outputNames)
            if (std::find(outputs_.begin(), outputs_.end(), name) != outputs_.end())
                present.push_back(name.c_str());

        std::vector<std::optional<Tensor>> result(outputNames.size());
        if (present.empty()) return result;  // the runtime refuses a run without outputs
        try {
            // The input is wrapped, not copied. Only its count and shape are passed on, so its
            // values must be densely packed.
            const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            // The runtime never writes an input tensor.
            Ort::Value tensor =
                Ort::Value::CreateTensor<float>(memory, static_cast<float*>(const_cast<void*>(input.data)),
                                                input.count, input.shape.data(), input.shape.size());
            const char* inputNames[] = {inputName.c_str()};
            std::vector<Ort::Value> values = session_.Run(Ort::RunOptions{nullptr}, inputNames, &tensor, 1,
                                                          present.data(), present.size());
            // Values exist only for present names, so they need their own index. If the second of
            // three names is missing, value 0 fills slot 0 and value 1 fills slot 2.
            std::size_t next = 0;
            for (std::size_t i = 0; i < outputNames.size(); ++i) {
                if (std::find(outputs_.begin(), outputs_.end(), outputNames[i]) == outputs_.end()) continue;
                result[i] = toTensor(std::move(values[next++]));
            }
        } catch (const Ort::Exception& e) {
            throw InferenceError(e.what());
        }
        return result;
    }

  private:
    // The output keeps its own storage; the tensor shares it. Not an array: none.
    static std::optional<Tensor> toTensor(Ort::Value value) {
        if (!value.IsTensor()) return std::nullopt;
        const auto info = value.GetTensorTypeAndShapeInfo();
        Tensor tensor;
        switch (info.GetElementType()) {
            case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
                tensor.element = TensorElement::float32;
                break;
            case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
                tensor.element = TensorElement::float16;
                break;
            default:
                // Other types still carry their data and shape; the reader must check the element
                // before using them.
                tensor.element = TensorElement::other;
                break;
        }
        tensor.shape = info.GetShape();
        tensor.strides = denseStrides(tensor.shape);
        tensor.count = info.GetElementCount();
        // The value moves to the heap before its data pointer is read. The storage pointer then
        // shares ownership of the whole value while pointing at its data, so the memory lasts as
        // long as any copy of the tensor.
        auto owner = std::make_shared<Ort::Value>(std::move(value));
        const void* data = owner->GetTensorRawData();
        tensor.storage = std::shared_ptr<const void>(owner, data);
        return tensor;
    }

    Ort::Session session_;
    std::vector<std::string> outputs_;
};

}  // namespace

// At least one, because the runtime takes 0 as leave to choose the thread count itself.
OnnxRuntimeBackend::OnnxRuntimeBackend(int threadsPerSession) : threads_(std::max(1, threadsPerSession)) {}

std::unique_ptr<InferenceSession> OnnxRuntimeBackend::load(const std::filesystem::path& model) {
    std::error_code error;
    // With the error code, a failed lookup gives false instead of throwing a filesystem exception.
    if (!std::filesystem::is_regular_file(model, error))
        throw InferenceError("model file " + model.filename().string() + " cannot be read");
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(threads_);
        options.SetInterOpNumThreads(1);
        // Idle workers sleep rather than busy-wait between runs, trading a little latency for less
        // processor use.
        options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
        options.AddConfigEntry(kOrtSessionOptionsConfigAllowInterOpSpinning, "0");
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        return std::make_unique<OnnxSession>(Ort::Session(environment(), model.c_str(), options));
    } catch (const Ort::Exception& e) {
        throw InferenceError(e.what());
    }
}

}  // namespace zt
