# The standard headers every file pulls in are parsed once per target.
function(quarn_precompile target)
  target_precompile_headers(${target} PRIVATE
    <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex>
    <optional> <span> <string> <string_view> <thread> <tuple> <utility> <variant> <vector>)
endfunction()

# Every module is one static library made of the .cpp files of its folder
# (and of its posix/ subfolder), so adding a file needs no CMake change.
function(quarn_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  add_library(quarn_${name} STATIC ${sources})
  target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarn_${name} PUBLIC ${M_DEPS} Threads::Threads)
  # A module compiles as a few large files, so its headers' templates are
  # instantiated once per batch instead of once per file.
  set_target_properties(quarn_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  quarn_precompile(quarn_${name})
endfunction()

# One GoogleTest executable per test folder; each test case becomes a CTest
# test carrying the given label (unit, integration).
function(quarn_test name)
  cmake_parse_arguments(T "" "LABEL" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  quarn_precompile(${name})
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL}
               ENVIRONMENT "QUARN_BIN=$<TARGET_FILE_DIR:quarn>/quarn;QUARN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 30)
endfunction()

# Benchmarks and fuzz targets link every module library that exists.
function(quarn_link_all_modules target)
  foreach(module common platform json protocol daemon client remote config app shell update)
    if(TARGET quarn_${module})
      target_link_libraries(${target} PRIVATE quarn_${module})
    endif()
  endforeach()
endfunction()
