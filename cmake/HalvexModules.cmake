# halvex_core_module(<name> FLOOR <n> [IN <folder>] [SOURCES <file>...] [EXCLUDE <file>...]
#                    [DEPS <module>...] [LIBS <library>...])
# Declares the core module target halvex_<name> from the sources of core/src/<name>/, or of
# core/src/<folder>/ for a target that holds part of a folder (SOURCES when given, else every *.cpp
# of the folder less EXCLUDE). A module sees only its own headers and
# those of the modules in DEPS, which must sit on a lower floor and be declared before it, so a
# dependency against the floor order fails at configure time and an include of a module not in
# DEPS fails to compile. Targets of one folder share its headers and may depend on each other in
# the order they are declared.
#
# Headers are reached as "<module>/<file>.hpp" through a per-module include root in the build tree
# that holds only a link to that module's folder. Dependencies are PRIVATE: a module lists every
# module whose headers it includes, directly or through another module's headers.

set(HALVEX_CORE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/core/src)
set(HALVEX_CORE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/core/include)

# What every core module gets: the header-only and formatting libraries every area uses.
add_library(halvex_core_base INTERFACE)

# In the fuzz tree the library code carries libFuzzer's coverage, so the fuzzers see which of its
# paths a mutation reached; the sanitizer runtimes supply the callbacks in the test executables.
add_library(halvex_core_flags INTERFACE)
if(HALVEX_FUZZ)
  target_compile_options(halvex_core_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
target_compile_definitions(halvex_core_base INTERFACE BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL)
# core/src/base: header-only helpers below every floor (error display, TRY, ASCII, OS errors, the
# guarded regular-file read).
set(base_root ${HALVEX_CORE_INCLUDE_ROOT}/base)
if(NOT EXISTS ${base_root}/base)
  file(MAKE_DIRECTORY ${base_root})
  file(CREATE_LINK ${HALVEX_CORE_SOURCE_DIR}/base ${base_root}/base SYMBOLIC)
endif()
target_include_directories(halvex_core_base INTERFACE ${base_root})
target_link_libraries(halvex_core_base INTERFACE
  Boost::headers nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog Threads::Threads)

function(halvex_core_module name)
  cmake_parse_arguments(arg "" "FLOOR;IN" "SOURCES;EXCLUDE;DEPS;LIBS" ${ARGN})
  set(module ${name})
  if(arg_IN)
    set(module ${arg_IN})
  endif()
  if("${arg_FLOOR}" STREQUAL "")
    message(FATAL_ERROR "halvex_core_module(${name}): no FLOOR")
  endif()
  set(dir ${HALVEX_CORE_SOURCE_DIR}/${module})

  foreach(dep IN LISTS arg_DEPS)
    get_property(dep_floor GLOBAL PROPERTY HALVEX_FLOOR_${dep})
    get_property(dep_module GLOBAL PROPERTY HALVEX_MODULE_${dep})
    if("${dep_floor}" STREQUAL "")
      message(FATAL_ERROR
        "halvex_${name} depends on ${dep}, which is not a core module declared before it "
        "(modules are declared in floor order)")
    endif()
    if(NOT dep_floor LESS arg_FLOOR AND NOT dep_module STREQUAL module)
      message(FATAL_ERROR
        "halvex_${name} (floor ${arg_FLOOR}) may not depend on halvex_${dep} (floor ${dep_floor}): "
        "a module depends only on modules of lower floors")
    endif()
  endforeach()

  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(excluded IN LISTS arg_EXCLUDE)
      list(REMOVE_ITEM sources ${dir}/${excluded})
    endforeach()
  endif()

  set(root ${HALVEX_CORE_INCLUDE_ROOT}/${module})
  if(NOT EXISTS ${root}/${module})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${dir} ${root}/${module} SYMBOLIC)
  endif()

  if(sources)
    add_library(halvex_${name} STATIC ${sources})
    set(scope PUBLIC)
    target_link_libraries(halvex_${name} PRIVATE halvex_core_flags halvex_warnings)
  else()
    add_library(halvex_${name} INTERFACE)  # a module of headers only
    set(scope INTERFACE)
  endif()
  target_include_directories(halvex_${name} ${scope} ${root})
  target_link_libraries(halvex_${name} ${scope} halvex_core_base)
  if(sources)
    list(TRANSFORM arg_DEPS PREPEND halvex_ OUTPUT_VARIABLE dep_targets)
    target_link_libraries(halvex_${name} PRIVATE ${dep_targets} ${arg_LIBS})
  else()
    list(TRANSFORM arg_DEPS PREPEND halvex_ OUTPUT_VARIABLE dep_targets)
    target_link_libraries(halvex_${name} INTERFACE ${dep_targets} ${arg_LIBS})
  endif()
  set_property(TARGET halvex_${name} PROPERTY HALVEX_GTK_FREE ON)

  set_property(GLOBAL PROPERTY HALVEX_FLOOR_${name} ${arg_FLOOR})
  set_property(GLOBAL PROPERTY HALVEX_MODULE_${name} ${module})
  set_property(GLOBAL APPEND PROPERTY HALVEX_CORE_MODULES halvex_${name})
  set_property(GLOBAL APPEND PROPERTY HALVEX_GTK_FREE_TARGETS halvex_${name})
endfunction()

# halvex_desktop_module(<name> FLOOR <n> [GTK] [DEPS <module>...] [LIBS <library>...]
#                       [EXCLUDE <file>...])
# Declares the desktop module target halvex_desktop_<name> from every *.cpp under desktop/src/<name>/
# (its sub-folders included) less EXCLUDE. As with the core's modules, it sees only its own headers,
# those of the desktop modules in DEPS and those of the whole core, which lies below every desktop
# floor. A desktop module depends only on modules of strictly lower floors, declared before it: an
# upward or same-floor dependency fails at configure time, an include of a module not in DEPS fails
# to compile. Headers are reached as "<name>/<file>.hpp" through a per-module include root in the
# build tree; dependencies are PRIVATE, so a module lists every desktop module whose headers it
# includes, directly or through another module's headers. None may reach GTK or WebKit, but for the
# host's modules, declared GTK: they sit above the library's floors, are built only with the program
# and are not part of halvex_desktop.
set(HALVEX_DESKTOP_SOURCE_DIR ${CMAKE_SOURCE_DIR}/desktop/src)
set(HALVEX_DESKTOP_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/desktop/include)

function(halvex_desktop_module name)
  cmake_parse_arguments(arg "GTK" "FLOOR" "DEPS;LIBS;EXCLUDE" ${ARGN})
  if("${arg_FLOOR}" STREQUAL "")
    message(FATAL_ERROR "halvex_desktop_module(${name}): no FLOOR")
  endif()
  foreach(dep IN LISTS arg_DEPS)
    get_property(dep_floor GLOBAL PROPERTY HALVEX_DESKTOP_FLOOR_${dep})
    if("${dep_floor}" STREQUAL "")
      message(FATAL_ERROR
        "halvex_desktop_${name} depends on ${dep}, which is not a desktop module declared before "
        "it (modules are declared in floor order)")
    endif()
    if(NOT dep_floor LESS arg_FLOOR)
      message(FATAL_ERROR
        "halvex_desktop_${name} (floor ${arg_FLOOR}) may not depend on halvex_desktop_${dep} "
        "(floor ${dep_floor}): a desktop module depends only on modules of lower floors")
    endif()
  endforeach()

  set(dir ${HALVEX_DESKTOP_SOURCE_DIR}/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources ${dir}/${excluded})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "halvex_desktop_module(${name}): no sources in ${dir}")
  endif()
  set(root ${HALVEX_DESKTOP_INCLUDE_ROOT}/${name})
  if(NOT EXISTS ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)
  endif()

  add_library(halvex_desktop_${name} STATIC ${sources})
  target_include_directories(halvex_desktop_${name} PUBLIC ${root})
  list(TRANSFORM arg_DEPS PREPEND halvex_desktop_ OUTPUT_VARIABLE dep_targets)
  target_link_libraries(halvex_desktop_${name} PUBLIC halvex_core
                        PRIVATE ${dep_targets} halvex_core_flags halvex_warnings)
  if(arg_GTK)
    # The toolkit's types are in the host modules' own headers, so whoever includes them needs it.
    target_link_libraries(halvex_desktop_${name} PUBLIC ${arg_LIBS})
  else()
    target_link_libraries(halvex_desktop_${name} PRIVATE ${arg_LIBS})
  endif()
  set_property(GLOBAL PROPERTY HALVEX_DESKTOP_FLOOR_${name} ${arg_FLOOR})
  if(NOT arg_GTK)
    set_property(GLOBAL APPEND PROPERTY HALVEX_DESKTOP_MODULES halvex_desktop_${name})
    set_property(GLOBAL APPEND PROPERTY HALVEX_GTK_FREE_TARGETS halvex_desktop_${name})
  endif()
endfunction()

# halvex_require_gtk_free(<target>...)
# Marks targets that must never link GTK, GDK, WebKit or JavaScriptCore, directly or through a
# dependency; checked once every target of the project is declared.
function(halvex_require_gtk_free)
  set_property(GLOBAL APPEND PROPERTY HALVEX_GTK_FREE_TARGETS ${ARGN})
endfunction()

function(halvex_collect_links target out_var)
  get_property(seen GLOBAL PROPERTY HALVEX_LINK_WALK_SEEN)
  if(target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY HALVEX_LINK_WALK_SEEN ${target})
  set(found ${${out_var}})
  set(props INTERFACE_LINK_LIBRARIES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_OPTIONS)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND props LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_OPTIONS LINK_OPTIONS)
  endif()
  foreach(prop IN LISTS props)
    get_target_property(values ${target} ${prop})
    if(NOT values)
      continue()
    endif()
    foreach(value IN LISTS values)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" value "${value}")
      list(APPEND found "${value}")
      if(TARGET "${value}")
        halvex_collect_links("${value}" found)
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(halvex_check_gtk_free)
  get_property(targets GLOBAL PROPERTY HALVEX_GTK_FREE_TARGETS)
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      continue()
    endif()
    set_property(GLOBAL PROPERTY HALVEX_LINK_WALK_SEEN "")
    set(found "")
    halvex_collect_links(${target} found)
    foreach(item IN LISTS found)
      string(TOLOWER "${item}" lowered)
      if(lowered MATCHES "gtk|gdk|webkit|javascriptcore")
        message(FATAL_ERROR
          "${target} must build without GTK and WebKit, but its dependencies reach \"${item}\"")
      endif()
    endforeach()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL halvex_check_gtk_free)
