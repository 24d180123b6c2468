# halvex_add_test_dir(<name> <dir> LABELS <label> [LIBS <lib>...])
# Builds every *.cpp in <dir> into one GoogleTest executable named test_<name> and registers
# each of its tests with CTest as "<name>.<suite>.<test>" under the given label (one label: the
# discovered tests' property list cannot carry a list).
include(GoogleTest)
find_package(GTest REQUIRED)

function(halvex_add_test_dir name dir)
  cmake_parse_arguments(arg "" "" "LABELS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE halvex_core halvex_test_support GTest::gtest_main GTest::gmock
                        halvex_warnings ${arg_LIBS})
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${arg_LABELS}" TIMEOUT 300)
endfunction()
