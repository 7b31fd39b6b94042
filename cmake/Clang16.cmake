# The compiler of every build (tests, sanitizers, fuzzing, benchmarks and the program
# users run): clang-16 with Debian's libstdc++. The top CMakeLists.txt uses it unless a
# compiler is given (-DCMAKE_CXX_COMPILER=..., or CC and CXX in the environment).
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
