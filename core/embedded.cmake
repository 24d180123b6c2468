# Files compiled into the core (see cmake/HalvexEmbed.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/HalvexEmbed.cmake)

# The built-in themes, in the order the program lists them.
set(halvex_builtin_themes "")
foreach(theme default minimal neon nature aurora focus)
  list(APPEND halvex_builtin_themes "${theme}|${CMAKE_CURRENT_SOURCE_DIR}/themes/${theme}.json")
endforeach()
halvex_embed_files(halvex_theme NAME builtin_themes
  HEADER theme/builtin.hpp TYPE BuiltinTheme FUNCTION halvex_core::theme::builtin_themes
  FILES ${halvex_builtin_themes})

# The API docs page: the pinned swagger-ui-dist files (installed by `npm ci` in core/web) and our
# own page and initializer (core/web/docs), served under /docs/.
set(halvex_web_dir ${CMAKE_CURRENT_SOURCE_DIR}/web)
set(halvex_swagger_dir ${halvex_web_dir}/node_modules/swagger-ui-dist)
if(NOT EXISTS ${halvex_swagger_dir}/package.json)
  message(FATAL_ERROR
    "swagger-ui-dist is not installed in ${halvex_web_dir}: run scripts/install-deps "
    "(or `npm ci` in core/web) before configuring.")
endif()

set(halvex_docs_files
  "index.html|${halvex_web_dir}/docs/index.html"
  "swagger-initializer.js|${halvex_web_dir}/docs/swagger-initializer.js"
  "swagger-ui-bundle.js|${halvex_swagger_dir}/swagger-ui-bundle.js"
  "swagger-ui.css|${halvex_swagger_dir}/swagger-ui.css"
  "index.css|${halvex_swagger_dir}/index.css"
  "oauth2-redirect.html|${halvex_swagger_dir}/oauth2-redirect.html"
  "oauth2-redirect.js|${halvex_swagger_dir}/oauth2-redirect.js"
  "favicon-16x16.png|${halvex_swagger_dir}/favicon-16x16.png"
  "favicon-32x32.png|${halvex_swagger_dir}/favicon-32x32.png"
  "LICENSE|${halvex_swagger_dir}/LICENSE"
  "NOTICE|${halvex_swagger_dir}/NOTICE")

# The content type follows from the name.
set(halvex_docs_entries "")
foreach(entry IN LISTS halvex_docs_files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  get_filename_component(extension "${name}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(content_type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(content_type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(content_type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".png")
    set(content_type "image/png")
  else()
    set(content_type "text/plain; charset=utf-8")
  endif()
  string(REPLACE ";" "\\;" content_type "${content_type}")
  list(APPEND halvex_docs_entries "${entry}|${content_type}")
endforeach()
halvex_embed_files(halvex_hook_server NAME docs_assets
  HEADER hook_server/docs_assets.hpp TYPE DocsAsset FUNCTION halvex_core::hook_server::docs_assets
  FILES ${halvex_docs_entries})
