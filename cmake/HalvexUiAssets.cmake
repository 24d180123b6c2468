cmake_minimum_required(VERSION 3.25)
# Script mode, at build time: compresses every file of the UI build (DIST) with brotli into
# OUT_DIR and generates its embedded table through HalvexEmbed.cmake (EMBED_SCRIPT): the request
# path "/<file>" to the compressed bytes. The policy file csp.txt is not a page and stays out.
# Arguments: DIST, OUT_DIR, BROTLI, EMBED_SCRIPT, HEADER, TYPE, FUNCTION, OUTPUT_TABLE, OUTPUT_DATA.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
list(REMOVE_ITEM files csp.txt)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "the UI build in ${DIST} has no index.html")
endif()
file(REMOVE_RECURSE "${OUT_DIR}/compressed")
file(MAKE_DIRECTORY "${OUT_DIR}/compressed")
set(manifest "")
set(index 0)
foreach(file IN LISTS files)
  if(file MATCHES "[|;]")
    message(FATAL_ERROR "a UI file name holds a character the table cannot carry: ${file}")
  endif()
  set(compressed "${OUT_DIR}/compressed/${index}.br")
  execute_process(COMMAND "${BROTLI}" --best --force --output=${compressed} "${DIST}/${file}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "brotli failed on ${DIST}/${file}")
  endif()
  string(APPEND manifest "/${file}|${compressed}\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT_DIR}/ui_assets.manifest" "${manifest}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${OUT_DIR}/ui_assets.manifest -DID=ui_assets
          -DHEADER=${HEADER} -DTYPE=${TYPE} -DFUNCTION=${FUNCTION}
          -DOUTPUT_TABLE=${OUTPUT_TABLE} -DOUTPUT_DATA=${OUTPUT_DATA} -P ${EMBED_SCRIPT}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "generating the UI table failed")
endif()
