/*
 * Turns the model's JSON into typed values, throwing an error that names the property when the
 * shape is wrong, and supplies a fallback model that refuses every session.
 */
#include "ZTSearch/LanguageModel.hpp"

namespace zt {

namespace {

class UnavailableLanguageModel final : public LanguageModel {
  public:
    bool isAvailable() const override { return false; }
    std::unique_ptr<LanguageModelSession> makeSession(std::string) override {
        throw LanguageModelUnavailable();
    }
};

}  // namespace

// The reference points into json_, so it lives only as long as this content. A null value counts
// as present here and is left to the caller's type check, so string() reports it as "is not a
// string".
const nlohmann::json& GeneratedContent::required(std::string_view property) const {
    const std::string key(property);
    if (!json_.is_object()) throw GeneratedContentError(key, "is missing: the content is not an object");
    const auto it = json_.find(key);
    if (it == json_.end()) throw GeneratedContentError(key, "is missing");
    return *it;
}

std::vector<std::string> GeneratedContent::stringArray(std::string_view property) const {
    const nlohmann::json& value = required(property);
    if (!value.is_array()) throw GeneratedContentError(std::string(property), "is not an array of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One bad element rejects the whole array: ["person", 3] throws rather than yielding
        // "person", while [] gives an empty vector.
        if (!element.is_string())
            throw GeneratedContentError(std::string(property), "is not an array of strings");
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::string GeneratedContent::string(std::string_view property) const {
    const nlohmann::json& value = required(property);
    if (!value.is_string()) throw GeneratedContentError(std::string(property), "is not a string");
    return value.get<std::string>();
}

std::optional<std::string> GeneratedContent::optionalString(std::string_view property) const {
    // find() on a non-object returns end(), so without this check a bare array or string would
    // read as an absent property.
    if (!json_.is_object())
        throw GeneratedContentError(std::string(property), "is unreadable: the content is not an object");
    const auto it = json_.find(std::string(property));
    if (it == json_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw GeneratedContentError(std::string(property), "is not a string");
    return it->get<std::string>();
}

std::shared_ptr<LanguageModel> LanguageModel::systemDefault() {
    // Initialised once, even under concurrent first calls; every caller shares this instance,
    // which holds no state.
    static const std::shared_ptr<LanguageModel> model = std::make_shared<UnavailableLanguageModel>();
    return model;
}

}  // namespace zt
