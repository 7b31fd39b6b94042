// The seam between the detectors and the runtime that runs their models: a backend
// loads a model file into a session; a session runs one float input and returns the
// named outputs as raw tensors in their own element type, shape and strides.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZTAnalysis/TensorView.hpp"

namespace zt {

// The runtime could not load a model or run it (its message says why).
class InferenceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class InferenceSession {
  public:
    virtual ~InferenceSession() = default;
    // One output per name, in order; none for an output the model does not have.
    // Throws InferenceError when the run fails.
    virtual std::vector<std::optional<Tensor>> run(const std::string& inputName, const TensorView& input,
                                                   const std::vector<std::string>& outputNames) = 0;
};

class InferenceBackend {
  public:
    virtual ~InferenceBackend() = default;
    // Throws InferenceError for a file that is missing or is not a model the runtime can run.
    // Callable from any thread; each session is used by one caller at a time.
    virtual std::unique_ptr<InferenceSession> load(const std::filesystem::path& model) = 0;
};

}  // namespace zt
