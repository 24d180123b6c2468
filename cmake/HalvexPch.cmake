# Precompiled headers for the targets built on Asio and Beast. Parsing those headers is a large
# part of compiling each such file; one target per flag set precompiles them and the others reuse
# its header (REUSE_FROM), which needs the same compile flags and definitions as the owner.
#
# halvex_use_core_pch(<target>...)  core modules
# halvex_use_test_pch(<target>...)  test executables and test support

set(HALVEX_PCH_COMMON_HEADERS
  <boost/asio/any_io_executor.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/asio/experimental/concurrent_channel.hpp>
  <fmt/format.h>
  <nlohmann/json.hpp>
  <expected>
  <functional>
  <memory>
  <optional>
  <string>
  <vector>)

set(halvex_pch_source ${CMAKE_BINARY_DIR}/generated/halvex_pch.cpp)
file(CONFIGURE OUTPUT ${halvex_pch_source} CONTENT "// The precompiled header's own object.\n")

add_library(halvex_core_pch OBJECT ${halvex_pch_source})
target_link_libraries(halvex_core_pch PRIVATE halvex_core_base halvex_core_flags halvex_warnings)
target_precompile_headers(halvex_core_pch PRIVATE ${HALVEX_PCH_COMMON_HEADERS})

# clang stamps a precompiled header with its build time unless told not to; the stamp would make
# every object that uses the header miss the compiler cache.
function(halvex_pch_owner target)
  target_compile_options(${target} PRIVATE
    "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()
halvex_pch_owner(halvex_core_pch)

function(halvex_use_core_pch)
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM halvex_core_pch)
  endforeach()
endfunction()
