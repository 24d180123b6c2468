# halvex_embed_files(<target> NAME <id> HEADER <header> TYPE <type> FUNCTION <function>
#                    FILES <entry>...)
# Embeds files into <target> as one constant table, built once per tree: the bytes go in through
# the assembler's .incbin (no conversion to source text, whatever the size), the table of names,
# content types and sizes is a small generated source.
#
# Each entry is "<name>|<path>" or "<name>|<path>|<content type>"; all entries of one table take
# the same form, in the order given. A ";" in an entry (as in "text/html; charset=utf-8") goes
# escaped as "\;" when the entries are gathered in a list variable. <header> declares <type>, an aggregate initialised from
# {name, bytes} or {name, content type, bytes} (string_views), and the function <function>, taking
# no argument and returning std::span<const <type>>; the generated source defines it.
#
# When a file changes, its table is generated again at build time.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: MANIFEST (one entry a line), ID, HEADER, TYPE, FUNCTION, OUTPUT_TABLE, OUTPUT_DATA.
  function(halvex_c_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
  endfunction()

  file(STRINGS "${MANIFEST}" entries)
  string(REGEX REPLACE "::[^:]*$" "" namespace "${FUNCTION}")
  string(REGEX REPLACE "^.*::" "" function_name "${FUNCTION}")
  set(declarations "")
  set(rows "")
  set(data "")
  set(index 0)
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([^|]+)\\|([^|]+)(\\|(.+))?$")
      message(FATAL_ERROR "not an embedding entry: ${entry}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    set(content_type "${CMAKE_MATCH_4}")
    file(SIZE "${path}" size)
    set(symbol "halvex_embedded_${ID}_${index}")
    halvex_c_string(name_literal "${name}")
    if(CMAKE_MATCH_3)
      halvex_c_string(type_literal "${content_type}")
      string(APPEND rows "    {${name_literal}, ${type_literal}, {${symbol}, ${size}}},\n")
    else()
      string(APPEND rows "    {${name_literal}, {${symbol}, ${size}}},\n")
    endif()
    string(APPEND declarations "extern const char ${symbol}[];\n")
    halvex_c_string(path_literal "${path}")
    string(APPEND data
      "    .globl ${symbol}\n"
      "    .type ${symbol}, @object\n"
      "    .balign 16\n"
      "${symbol}:\n"
      "    .incbin ${path_literal}\n"
      "    .size ${symbol}, . - ${symbol}\n")
    math(EXPR index "${index} + 1")
  endforeach()

  file(WRITE "${OUTPUT_TABLE}"
    "// Generated from the files of the \"${ID}\" table; do not edit.\n"
    "#include \"${HEADER}\"\n\n"
    "extern \"C\" {\n${declarations}}\n\n"
    "namespace ${namespace} {\n\n"
    "std::span<const ${TYPE}> ${function_name}() {\n"
    "  static constexpr ${TYPE} kEmbedded[] = {\n${rows}  };\n"
    "  return kEmbedded;\n"
    "}\n\n"
    "}  // namespace ${namespace}\n")
  file(WRITE "${OUTPUT_DATA}"
    "// Generated: the bytes of the files of the \"${ID}\" table; do not edit.\n"
    "asm(R\"halvex(\n"
    "    .pushsection .rodata.halvex_embedded_${ID}, \"a\", @progbits\n"
    "${data}"
    "    .popsection\n"
    ")halvex\");\n")
  return()
endif()

set(HALVEX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(halvex_embed_files target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;HEADER;TYPE;FUNCTION" "FILES")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(manifest ${dir}/${arg_NAME}.manifest)
  set(table ${dir}/${arg_NAME}_table.cpp)
  set(data ${dir}/${arg_NAME}_data.cpp)
  set(inputs "")
  set(manifest_text "")
  foreach(entry IN LISTS arg_FILES)
    if(NOT entry MATCHES "^([^|]+)\\|([^|]+)(\\|(.+))?$")
      message(FATAL_ERROR "halvex_embed_files(${target}): not an entry: ${entry}")
    endif()
    list(APPEND inputs ${CMAKE_MATCH_2})
    string(APPEND manifest_text "${entry}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}" @ONLY)
  add_custom_command(
    OUTPUT ${table} ${data}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DID=${arg_NAME} -DHEADER=${arg_HEADER}
            -DTYPE=${arg_TYPE} -DFUNCTION=${arg_FUNCTION} -DOUTPUT_TABLE=${table}
            -DOUTPUT_DATA=${data} -P ${HALVEX_EMBED_SCRIPT}
    DEPENDS ${inputs} ${manifest} ${HALVEX_EMBED_SCRIPT}
    COMMENT "Embedding the ${arg_NAME} table"
    VERBATIM)
  target_sources(${target} PRIVATE ${table} ${data})
  set_source_files_properties(${table} ${data} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
