// The bundled scene detector's own scores on every labelled picture, one JSON line per
// detection, through the engine's detector service with the contract's score maps left
// out: what scripts/fit-scene-calibration fits the maps on.
//
// usage: zt_scene_scores [SET]   (SET: calibration, test; every picture by default)
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "SceneJudging.hpp"
#include "ZTAnalysis/SceneModelFiles.hpp"

int main(int argc, char** argv) {
    using namespace zt;
    try {
        const auto files = SceneModelFiles::bundled();
        if (!files) throw std::runtime_error("the bundled scene detector is missing");
        std::ifstream in(files->contract);
        auto contract = nlohmann::json::parse(in);
        contract.erase("calibration");
        const auto raw = std::filesystem::temp_directory_path() /
                         ("zt-scene-scores-" + std::to_string(::getpid()) + ".json");
        std::ofstream(raw) << contract.dump();
        {
            test::SceneDetectorRun run(files->model, raw);
            for (const auto& picture : test::labelledPictures()) {
                if (argc > 1 && picture.set != argv[1]) continue;
                for (const auto& d : run.detect(test::stillPicture(picture.file))) {
                    const nlohmann::json line = {{"file", picture.file},
                                                 {"kind", std::string(rawValue(d.kind))},
                                                 {"score", d.confidence},
                                                 {"box", {d.box.x, d.box.y, d.box.width, d.box.height}}};
                    std::cout << line.dump() << '\n';
                }
            }
        }
        std::filesystem::remove(raw);
    } catch (const std::exception& e) {
        std::cerr << "zt_scene_scores: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
