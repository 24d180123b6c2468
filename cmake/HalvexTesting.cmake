# halvex_add_test_dir(<name> <dir> LABELS <label>... [LIBS <lib>...])
# Builds every *.cpp in <dir> into one GoogleTest executable named test_<name> and registers
# each of its tests with CTest as "<name>.<suite>.<test>" carrying every given label.
#
# Each tree builds only the suites it runs. The suites labelled "unit" build in the sanitizer
# trees: the g++ address-sanitizer tree runs them all, the thread-sanitizer tree those labelled
# "tsan", the clang tree (undefined behaviour) those labelled "ubsan". The default tree builds the
# other suites (integration): running the unit suites a third time, unsanitized, finds nothing the
# two sanitized runs miss and costs a third of a cold `make test`.
include(GoogleTest)
find_package(GTest REQUIRED)

# Line tables are all the debug information a failing test's stack trace needs, at a fraction of
# the compile time of full debug information. The tests' own code builds at -Og in the optimised
# tree and at -O0 in the sanitizer trees (a sixth less compile time there, the same run time): the
# library code under test keeps the tree's optimisation.
add_library(halvex_test_flags INTERFACE)
target_compile_options(halvex_test_flags INTERFACE -g1 $<$<CONFIG:RelWithDebInfo,Release>:-Og>
                                                   $<$<CONFIG:Debug>:-O0>)

# One precompiled header for every test target (see cmake/HalvexPch.cmake).
add_library(halvex_test_pch OBJECT ${halvex_pch_source})
target_link_libraries(halvex_test_pch PRIVATE halvex_core GTest::gtest GTest::gmock halvex_test_flags
                      halvex_warnings)
target_precompile_headers(halvex_test_pch PRIVATE ${HALVEX_PCH_COMMON_HEADERS} <gtest/gtest.h>)
halvex_pch_owner(halvex_test_pch)

function(halvex_use_test_pch)
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM halvex_test_pch)
  endforeach()
endfunction()

function(halvex_add_test_dir name dir)
  cmake_parse_arguments(arg "" "" "LABELS;LIBS" ${ARGN})
  if(HALVEX_SANITIZE MATCHES "thread")
    set(wanted tsan)
  elseif(HALVEX_SANITIZE MATCHES "undefined")
    set(wanted ubsan)
  elseif(HALVEX_SANITIZE)
    set(wanted unit)
  endif()
  if(HALVEX_SANITIZE AND NOT wanted IN_LIST arg_LABELS)
    return()
  endif()
  if(NOT HALVEX_SANITIZE AND "unit" IN_LIST arg_LABELS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE halvex_core halvex_test_support GTest::gtest_main GTest::gmock
                        halvex_test_flags halvex_warnings ${arg_LIBS})
  halvex_use_test_pch(test_${name})
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    TEST_LIST test_${name}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # The discovered tests' properties travel as one flat list, which cannot hold a list of labels:
  # CTest sets the labels once discovery has named the tests, from a file it reads after the
  # discovered ones.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_labels.cmake)
  file(CONFIGURE OUTPUT ${labels_file} CONTENT [[
if(DEFINED test_@name@_tests)
  set_tests_properties(${test_@name@_tests} PROPERTIES LABELS "@arg_LABELS@")
endif()
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
