# Sourced by scripts/test, scripts/run and scripts/bench: the build folders they share
# and how each is configured. The compiler is the project's (cmake/Clang16.cmake).

# The program users run (scripts/run) is the build scripts/test runs every test on:
# the same folder, the same flags.
optimised_build=build/run
optimised_config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)

# configure DIR CMAKE-ARGS...: quiet unless it fails. A folder configured with another
# compiler (before the switch to clang-16) is started anew: CMake keeps the compiler
# a folder was first configured with.
configure() {
  local dir=$1; shift
  if grep -s '^CMAKE_CXX_COMPILER:' "$dir/CMakeCache.txt" | grep -qv 'clang++-16$'; then
    echo "configure: $dir was configured with another compiler; starting it anew"
    rm -rf "$dir"
  fi
  mkdir -p "$(dirname "$dir")"
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
}
