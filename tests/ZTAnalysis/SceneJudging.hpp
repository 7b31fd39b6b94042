// The labelled still pictures of tests/fixtures/pictures/scenes.json and how the scene
// detector is judged on them: which labelled subjects it finds above a threshold and
// which of its detections there match nothing. Shared by the tests, the benchmark and
// the calibration tool, so all three count the same way.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "StillPictures.hpp"
#include "ZTAnalysis/DetectorService.hpp"
#include "ZTAnalysis/ModelVisionBackend.hpp"
#include "ZTAnalysis/OnnxRuntimeBackend.hpp"
#include "ZTStore/NormalizedRect.hpp"
#include "support/CoroutineLoop.hpp"

namespace zt::test {

struct LabelledSubject {
    SceneKind kind = SceneKind::person;
    NormalizedRect box;   // top-left origin
    bool ignore = false;  // too small or crowded to ask for: neither found nor false
};

struct LabelledPicture {
    std::string file;  // relative to the pictures folder
    std::string set;   // "calibration" or "test"
    std::vector<LabelledSubject> subjects;
};

// Boxes in the file are pixels of the picture, [left, top, right, bottom].
inline std::vector<LabelledPicture> labelledPictures(const std::filesystem::path& folder = stillPictures) {
    std::ifstream in(folder / "scenes.json");
    if (!in) throw std::runtime_error("cannot read scenes.json");
    const auto doc = nlohmann::json::parse(in);
    std::vector<LabelledPicture> out;
    for (const auto& p : doc.at("pictures")) {
        LabelledPicture picture{p.at("file").get<std::string>(), p.at("set").get<std::string>(), {}};
        const auto size = p.at("size");
        const double w = size.at(0).get<double>(), h = size.at(1).get<double>();
        for (const auto& s : p.at("subjects")) {
            const auto kind = sceneKindFromRawValue(s.at("kind").get<std::string>());
            if (!kind) throw std::runtime_error("unknown kind in scenes.json: " + picture.file);
            const auto b = s.at("box");
            const double x0 = b.at(0).get<double>(), y0 = b.at(1).get<double>();
            const double x1 = b.at(2).get<double>(), y1 = b.at(3).get<double>();
            picture.subjects.push_back(
                {*kind, {x0 / w, y0 / h, (x1 - x0) / w, (y1 - y0) / h}, s.value("ignore", false)});
        }
        out.push_back(std::move(picture));
    }
    return out;
}

inline std::vector<LabelledPicture> labelledSet(const std::string& set) {
    std::vector<LabelledPicture> out;
    for (auto& p : labelledPictures())
        if (p.set == set) out.push_back(std::move(p));
    return out;
}

// A detection belongs to a subject of its kind it overlaps by half (intersection over
// union), or to an ignored one it lies mostly inside.
inline bool belongsTo(const SceneDetection& d, const LabelledSubject& s) {
    if (d.kind != s.kind) return false;
    if (!s.ignore) return intersectionOverUnion(d.box, s.box) >= 0.5;
    const double x0 = std::max(d.box.x, s.box.x), y0 = std::max(d.box.y, s.box.y);
    const double x1 = std::min(d.box.x + d.box.width, s.box.x + s.box.width);
    const double y1 = std::min(d.box.y + d.box.height, s.box.y + s.box.height);
    const double area = d.box.width * d.box.height;
    return x1 > x0 && y1 > y0 && area > 0 && (x1 - x0) * (y1 - y0) / area >= 0.5;
}

struct SceneScore {
    std::size_t subjects = 0, found = 0;  // labelled subjects (not ignored), those found
    std::size_t detections = 0,
                unmatched = 0;  // detections at or above the threshold, those matching nothing
    double recall() const { return subjects ? double(found) / double(subjects) : 0; }
    double falseShare() const { return detections ? double(unmatched) / double(detections) : 0; }
};

inline void judge(const LabelledPicture& picture, const std::vector<SceneDetection>& found, float threshold,
                  SceneScore& score) {
    for (const auto& s : picture.subjects) {
        if (s.ignore) continue;
        ++score.subjects;
        if (std::any_of(found.begin(), found.end(),
                        [&](const auto& d) { return d.confidence >= threshold && belongsTo(d, s); }))
            ++score.found;
    }
    for (const auto& d : found) {
        if (!(d.confidence >= threshold)) continue;
        ++score.detections;
        if (std::none_of(picture.subjects.begin(), picture.subjects.end(),
                         [&](const auto& s) { return belongsTo(d, s); }))
            ++score.unmatched;
    }
}

// The engine's detector service on one model and contract: what the analysers get.
class SceneDetectorRun {
  public:
    SceneDetectorRun(const std::filesystem::path& model, const std::filesystem::path& contract)
        : runtime_(std::make_shared<OnnxRuntimeBackend>(2)) {
        auto vision = std::make_shared<ModelVisionBackend>(model, contract, *runtime_);
        service_ = DetectorService::create(loop_.executor(), workers_.get_executor(),
                                           {model, contract, vision, runtime_});
    }
    ~SceneDetectorRun() {
        service_.reset();
        workers_.join();
    }

    std::vector<SceneDetection> detect(const AnalysisImage& image) {
        const std::set<SceneKind> every{SceneKind::person, SceneKind::pet, SceneKind::vehicle};
        return asio::co_spawn(loop_.executor(), service_->detect(UUID::random(), image, every, 1),
                              asio::use_future)
            .get();
    }

  private:
    // The workers' last handlers may hold the service, whose queue lives on the loop.
    asio::thread_pool workers_{2};
    CoroutineLoop loop_;
    std::shared_ptr<OnnxRuntimeBackend> runtime_;
    std::shared_ptr<DetectorService> service_;
};

}  // namespace zt::test
