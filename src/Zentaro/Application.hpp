// Starts the desktop application and runs it until it quits.
#pragma once

namespace zt::app {

int run(int argc, char** argv);

}  // namespace zt::app
