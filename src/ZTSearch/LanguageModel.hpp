// The seam to an on-device language model with guided generation. Linux ships
// none: the system default reports unavailable and the rule-based query stands.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZTFoundation/Asio.hpp"

namespace zt {

// A named JSON schema (properties in their declared order) that the model fills.
struct GenerationSchema {
    std::string name;
    nlohmann::ordered_json json;
};

// A property of generated content that is missing or of another type.
class GeneratedContentError : public std::runtime_error {
  public:
    GeneratedContentError(std::string property, const std::string& problem)
        : std::runtime_error("generated property \"" + property + "\" " + problem),
          property_(std::move(property)) {}
    const std::string& property() const { return property_; }

  private:
    std::string property_;
};

// What the model generated, read through typed readers that throw.
class GeneratedContent {
  public:
    explicit GeneratedContent(nlohmann::json json) : json_(std::move(json)) {}

    std::vector<std::string> stringArray(std::string_view property) const;
    std::string string(std::string_view property) const;
    // Absent (or null) reads as nothing; another type throws.
    std::optional<std::string> optionalString(std::string_view property) const;
    const nlohmann::json& json() const { return json_; }

  private:
    const nlohmann::json& required(std::string_view property) const;
    nlohmann::json json_;
};

class LanguageModelUnavailable : public std::runtime_error {
  public:
    LanguageModelUnavailable() : std::runtime_error("no on-device language model is available") {}
};

// One conversation; never shared between requests.
class LanguageModelSession {
  public:
    virtual ~LanguageModelSession() = default;
    // Default generation options (no sampling mode, temperature or token limit).
    virtual asio::awaitable<GeneratedContent> respond(std::string prompt, const GenerationSchema& schema,
                                                      bool includeSchemaInPrompt) = 0;
};

class LanguageModel {
  public:
    virtual ~LanguageModel() = default;
    virtual bool isAvailable() const = 0;
    // A new session with these instructions and no tools.
    virtual std::unique_ptr<LanguageModelSession> makeSession(std::string instructions) = 0;

    // The platform's default model; on Linux one that is never available.
    static std::shared_ptr<LanguageModel> systemDefault();
};

}  // namespace zt
