# Build helpers shared by every module, test, benchmark and fuzz target.
include_guard(GLOBAL)

# g++ 12 with optimisation inlines Asio's coroutine frame allocation (its recycling
# allocator over aligned_alloc) into the frame's sized operator delete and reports a
# mismatch that is not one, in every file that spawns an awaitable; without sanitizers
# that fails the build. Turned off once here, for every target we compile (modules,
# support libraries, tests, benches, fuzz targets); AddressSanitizer still checks every
# allocation against its deallocation at run time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()

# clang 16 keeps the address of a thread_local across a co_await inside a loop
# (llvm-project#63022, mended in clang 17): a coroutine resumed by another pool thread
# then reads the first thread's copy. Asio keeps its per-thread state (the strand a
# thread runs, the coroutine frame cache) in thread_locals read from inline code; with
# this it reads them through pthread keys, calls clang does not merge. Every file we
# compile sees Asio alike.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  add_compile_definitions(BOOST_ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)
endif()

function(zt_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ZT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sanitizers apply to everything we compile, so set them globally once.
if(ZT_SANITIZE)
  add_compile_options(-fsanitize=${ZT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${ZT_SANITIZE})
endif()
if(ZT_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zt_add_module(<Name> DEPS <targets...>)
# A module is one static library built from every .cpp in its folder and its concern
# subfolders; headers are included as "<Name>/<Type>.hpp" or "<Name>/<concern>/<Type>.hpp".
function(zt_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A module of headers only, until its first source file lands.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zt_apply_flags(${name})
endfunction()

# zt_add_support_library(<name> SOURCES ... DEPS ...): a helper library for tests
# (loopback servers, stream makers) in tests/support/<x>/, named zt_support_<x>.
# A test links the ones whose headers it (or a header beside it) includes.
function(zt_add_support_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zt_apply_flags(${name})
endfunction()

# The support libraries named by '#include "support/<x>/..."' in the given sources and
# in the test headers they include, followed through every level ("Name.hpp" beside the
# includer, or rooted at tests/).
function(zt_support_libraries_for out)
  set(pending ${ARGN})
  set(scanned)
  set(libs)
  while(pending)
    list(POP_FRONT pending f)
    if(f IN_LIST scanned)
      continue()
    endif()
    list(APPEND scanned ${f})
    get_filename_component(dir ${f} DIRECTORY)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "include[ \t]*\"([^\"]+)\"" _ "${line}")
      set(path ${CMAKE_MATCH_1})
      if(path MATCHES "^support/([A-Za-z0-9_]+)/")
        if(TARGET zt_support_${CMAKE_MATCH_1})
          list(APPEND libs zt_support_${CMAKE_MATCH_1})
        endif()
      endif()
      foreach(candidate ${dir}/${path} ${PROJECT_SOURCE_DIR}/tests/${path})
        if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
          list(APPEND pending ${candidate})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# zt_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [LAUNCHER cmd args...]
#             [ENVIRONMENT VAR=value...] [RESOURCE_LOCK name] [OWN_MAIN])
# A LAUNCHER runs the listing and every test case (e.g. inside a private keyring).
# OWN_MAIN: the sources (or a support library) bring main(), e.g. to make the
# QApplication before the tests run.
function(zt_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS;LAUNCHER;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${abs})
  endforeach()
  zt_support_libraries_for(support ${sources})
  if(ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${support} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${support} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZT_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ZT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zt_apply_flags(${name})
  if(ARG_LAUNCHER)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_LAUNCHER})
  endif()
  # gtest_discover_tests flattens list values of properties, so each property gets one
  # value: the first label (the module) names the test's group.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_ENVIRONMENT)
    list(LENGTH ARG_ENVIRONMENT count)
    if(count GREATER 1)
      message(FATAL_ERROR "${name}: give one ENVIRONMENT entry")
    endif()
    list(APPEND properties ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  # The project's LeakSanitizer suppressions reach every process of the test (programs
  # its launcher or the test itself starts too), from ctest whoever runs it; a user's own
  # LSAN_OPTIONS come after, so they still win.
  if(ZT_SANITIZE MATCHES "address")
    list(APPEND properties ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:")
  endif()
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
    list(APPEND properties LABELS ${label})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# zt_module_tests(<Module> [UI] [DEPS ...] [LABELS ...] [EXCLUDE stems...]): one test
# executable per <Type>Tests.cpp in the current folder and its concern subfolders,
# linked with the module.
# UI: Qt view tests with a QApplication main on the offscreen platform; files named
# *XvfbTests.cpp run on a private X server (real shaders), one at a time.
function(zt_module_tests module)
  cmake_parse_arguments(ARG "UI" "" "DEPS;LABELS;EXCLUDE" ${ARGN})
  if(ZT_TEST_MODULES AND NOT module IN_LIST ZT_TEST_MODULES)
    return()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  foreach(file IN LISTS files)
    get_filename_component(stem ${file} NAME_WE)
    if(stem IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    set(extra)
    if(ARG_UI)
      set(extra zt_support_qt OWN_MAIN)
      if(stem MATCHES "XvfbTests$")
        list(APPEND extra RESOURCE_LOCK xvfb LAUNCHER ${PROJECT_SOURCE_DIR}/tests/support/qt/with-xvfb)
      endif()
    endif()
    zt_add_test(${module}_${stem} SOURCES ${file} DEPS ${module} ${ARG_DEPS} ${extra} LABELS ${module} ${ARG_LABELS})
  endforeach()
endfunction()
