#include "ZTFoundation/HeapArenas.hpp"
#include "ZTFoundation/Secrets.hpp"
#include "Zentaro/shell/Application.hpp"

int main(int argc, char** argv) {
    // Before any thread starts: the arenas made before the bound would stay.
    zt::HeapArenas::bound();
    // Camera passwords live in this process: no core file of it, and no other process of
    // the user attaching to read them (left as is in builds whose sanitizers attach).
    zt::protectSecretsAtStart();

    return zt::app::run(argc, argv);
}
