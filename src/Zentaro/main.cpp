#include "ZTFoundation/Secrets.hpp"
#include "Zentaro/shell/Application.hpp"

int main(int argc, char** argv) {
    // Camera passwords live in this process: no core file of it, and no other process of
    // the user attaching to read them (left as is in builds whose sanitizers attach).
    zt::protectSecretsAtStart();

    return zt::app::run(argc, argv);
}
