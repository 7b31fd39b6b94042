#include "ZTFoundation/HeapArenas.hpp"
#include "Zentaro/shell/Application.hpp"

int main(int argc, char** argv) {
    // Before any thread starts: the arenas made before the bound would stay.
    zt::HeapArenas::bound();
    return zt::app::run(argc, argv);
}
