#include "Zentaro/shell/Application.hpp"

int main(int argc, char** argv) {
    return zt::app::run(argc, argv);
}
