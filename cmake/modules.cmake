# The standard headers every file pulls in are precompiled once, by quarn_pch,
# and every module reuses that one header; the tests share a second one that
# adds GoogleTest. Reuse needs the same macros wherever the headers use them,
# which is why every file compiles with -pthread (see CMakeLists.txt).
set(QUARN_PCH_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex>
    <optional> <span> <string> <string_view> <thread> <tuple> <utility> <variant> <vector>)
add_library(quarn_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_precompile_headers(quarn_pch PRIVATE ${QUARN_PCH_HEADERS})

function(quarn_precompile target)
  target_precompile_headers(${target} REUSE_FROM quarn_pch)
endfunction()

function(quarn_test_precompile target)
  if(NOT TARGET quarn_test_pch)
    add_library(quarn_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(quarn_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(quarn_test_pch PRIVATE ${QUARN_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM quarn_test_pch)
endfunction()

# Every module is one static library made of the .cpp files of its folder
# (and of its posix/ subfolder), so adding a file needs no CMake change.
function(quarn_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  add_library(quarn_${name} STATIC ${sources})
  # The files that compile record codecs stand alone: in a batch they would
  # make every neighbour wait for the codecs' templates.
  foreach(source ${sources})
    if(source MATCHES "_instances\\.cpp$")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarn_${name} PUBLIC ${M_DEPS} Threads::Threads)
  # A module compiles as a few large files, so its headers' templates are
  # instantiated once per batch instead of once per file. Sixteen files a
  # batch took less processor time from scratch than eight, and thirty-two
  # more again (the whole build, tests and all: on six cores 667 s against
  # 776 and 731 s; on two, 613 s against 626 for eight).
  set_target_properties(quarn_${name} PROPERTIES UNITY_BUILD ${QUARN_UNITY} UNITY_BUILD_BATCH_SIZE 16)
  quarn_precompile(quarn_${name})
endfunction()

# One GoogleTest executable per test folder; each test case becomes a CTest
# test carrying the given label (unit, integration).
function(quarn_test name)
  cmake_parse_arguments(T "" "LABEL" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} quarn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  quarn_test_precompile(${name})
  # Test programs are most of the compile time: in batches, the headers of
  # the modules they test are parsed once per batch instead of once per file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUARN_UNITY} UNITY_BUILD_BATCH_SIZE 16)
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL}
               ENVIRONMENT "QUARN_BIN=$<TARGET_FILE_DIR:quarn>/quarn;QUARN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 30)
endfunction()

# A test that keeps processors busy for its whole run (a browser, a window,
# a throughput measurement) takes one slot of the "busy" resource, of which
# scripts/ctest_parallel.sh offers one per core, while CTest runs several
# tests per core: most tests wait on sockets, processes and timers. `cost`
# is the seconds it takes on an idle machine: CTest starts the costliest
# first when it has no times of its own yet (a fresh clone), so the long
# ones do not come last. Without the resource file the slot is not asked for.
function(quarn_busy_test name cost)
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "busy:1" COST ${cost})
endfunction()

# Benchmarks and fuzz targets link every module library that exists.
function(quarn_link_all_modules target)
  foreach(module base platform common json protocol remote_address config daemon client remote remote_connect
                 pairing update app_pty app_terminals app shell relay node)
    if(TARGET quarn_${module})
      target_link_libraries(${target} PRIVATE quarn_${module})
    endif()
  endforeach()
endfunction()
