# The `quorvel` program: start-up, the embedded pages, the desktop window (GTK 3 + WebKitGTK 4.1)
# and browser mode (--serve). Included by the top CMakeLists.txt.
option(QUORVEL_APP "Build the quorvel program (its pages need Node.js and npm)" ON)

# The tests that start the program need it built first; they are defined after this file, so
# this runs at the end of the top directory.
function(quorvel_app_tests)
  foreach(t serve_test desktop_smoke_test)
    if(NOT TARGET ${t})
      continue()
    endif()
    if(TARGET quorvel)
      add_dependencies(${t} quorvel)
    else()
      set_tests_properties(${t} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  if(TARGET desktop_smoke_test AND QUORVEL_DESKTOP)
    target_compile_definitions(desktop_smoke_test PRIVATE QUORVEL_DESKTOP=1)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorvel_app_tests)

if(NOT QUORVEL_APP)
  return()
endif()

# --- The pages: built by Vite from frontend/ into the build tree, then embedded ------------------
set(QUORVEL_FRONTEND ${CMAKE_SOURCE_DIR}/frontend)
set(QUORVEL_PAGES_DIR ${CMAKE_BINARY_DIR}/pages/dist)
set(QUORVEL_PAGES_STAMP ${CMAKE_BINARY_DIR}/pages/built.stamp)
set(QUORVEL_PAGES_SOURCE ${CMAKE_BINARY_DIR}/pages/pages_data.cpp)

if(CMAKE_CROSSCOMPILING)
  # A cross-build embeds the pages the native build made (Vite runs once, there) with the native
  # build's embedding tool, since a tool built here would not run here.
  set(QUORVEL_NATIVE_BUILD "${CMAKE_SOURCE_DIR}/build" CACHE PATH
      "The native build whose pages (pages/dist) and embedding tool a cross-build takes")
  set(QUORVEL_PAGES_DIR ${QUORVEL_NATIVE_BUILD}/pages/dist)
  set(QUORVEL_EMBED_TOOL ${QUORVEL_NATIVE_BUILD}/tools/quorvel-embed)
  if(NOT EXISTS ${QUORVEL_PAGES_DIR}/index.html OR NOT EXISTS ${QUORVEL_EMBED_TOOL})
    message(FATAL_ERROR "A cross-build takes the pages from the native build, and "
                        "${QUORVEL_PAGES_DIR}/index.html or ${QUORVEL_EMBED_TOOL} is missing: "
                        "build it first (scripts/build), or set QUORVEL_NATIVE_BUILD.")
  endif()
  file(GLOB_RECURSE QUORVEL_PAGE_FILES CONFIGURE_DEPENDS ${QUORVEL_PAGES_DIR}/*)
  add_custom_command(
    OUTPUT ${QUORVEL_PAGES_SOURCE}
    COMMAND ${QUORVEL_EMBED_TOOL} ${QUORVEL_PAGES_DIR} ${QUORVEL_PAGES_SOURCE}
    DEPENDS ${QUORVEL_EMBED_TOOL} ${QUORVEL_PAGE_FILES}
    COMMENT "Embedding the native build's pages"
    VERBATIM)
else()
  find_program(QUORVEL_NODE node)
  find_program(QUORVEL_NPM npm)
  if(NOT QUORVEL_NODE OR NOT QUORVEL_NPM)
    message(FATAL_ERROR
      "The quorvel program embeds its pages, which are built from frontend/ with Node.js and npm, "
      "and `node` or `npm` is not installed. Run scripts/install-deps (it installs them), or "
      "configure with -DQUORVEL_APP=OFF to build everything but the quorvel program.")
  endif()
  execute_process(COMMAND ${QUORVEL_NODE} --version OUTPUT_VARIABLE QUORVEL_NODE_VERSION
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^v([0-9]+)" _ "${QUORVEL_NODE_VERSION}")
  if(CMAKE_MATCH_1 AND CMAKE_MATCH_1 LESS 20)
    message(FATAL_ERROR "The pages' build (Vite 7) needs Node.js 20 or newer; found "
                        "${QUORVEL_NODE_VERSION} at ${QUORVEL_NODE}.")
  endif()

  # Rebuilt whenever a page source, the package list or the Vite set-up changes.
  file(GLOB_RECURSE QUORVEL_PAGE_INPUTS CONFIGURE_DEPENDS
       ${QUORVEL_FRONTEND}/src/* ${QUORVEL_FRONTEND}/public/*)
  foreach(f index.html package.json package-lock.json vite.config.js)
    if(EXISTS ${QUORVEL_FRONTEND}/${f})
      list(APPEND QUORVEL_PAGE_INPUTS ${QUORVEL_FRONTEND}/${f})
    endif()
  endforeach()

  add_custom_command(
    OUTPUT ${QUORVEL_PAGES_STAMP}
    COMMAND ${CMAKE_COMMAND} -DFRONTEND=${QUORVEL_FRONTEND} -DOUT_DIR=${QUORVEL_PAGES_DIR}
            -DSTAMP=${QUORVEL_PAGES_STAMP} -DNPM=${QUORVEL_NPM}
            -P ${CMAKE_SOURCE_DIR}/src/pages/build_pages.cmake
    DEPENDS ${QUORVEL_PAGE_INPUTS} ${CMAKE_SOURCE_DIR}/src/pages/build_pages.cmake
    COMMENT "Building the pages (npm run build in frontend/)"
    VERBATIM)

  add_executable(quorvel-embed src/pages/embed/embed_pages.cpp)
  set_target_properties(quorvel-embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  add_custom_command(
    OUTPUT ${QUORVEL_PAGES_SOURCE}
    COMMAND quorvel-embed ${QUORVEL_PAGES_DIR} ${QUORVEL_PAGES_SOURCE}
    DEPENDS quorvel-embed ${QUORVEL_PAGES_STAMP}
    COMMENT "Embedding the pages"
    VERBATIM)
endif()

# --- The program ------------------------------------------------------------------------------------
file(GLOB QUORVEL_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/*.cpp)
quorvel_platform_sources(QUORVEL_APP_SOURCES)

add_executable(quorvel ${QUORVEL_APP_SOURCES} ${QUORVEL_PAGES_SOURCE})
target_link_libraries(quorvel PRIVATE quorvel_bridge quorvel_log)
target_compile_definitions(quorvel PRIVATE QUORVEL_VERSION="${PROJECT_VERSION}")
if(TARGET quorvel_operation)
  target_link_libraries(quorvel PRIVATE quorvel_operation)
endif()

if(WIN32)
  # The desktop program serves its pages to a browser's app window (src/app/desktop_win.cpp),
  # and is a program without a console window of its own.
  target_compile_definitions(quorvel PRIVATE QUORVEL_DESKTOP=1)
  target_link_options(quorvel PRIVATE -mwindows)
  target_link_libraries(quorvel PRIVATE shell32 ole32 advapi32)
elseif(QUORVEL_DESKTOP)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 fontconfig)
  target_sources(quorvel PRIVATE ${DESKTOP_SOURCES})
  target_compile_definitions(quorvel PRIVATE QUORVEL_DESKTOP=1)
  target_link_libraries(quorvel PRIVATE PkgConfig::WEBKITGTK)
endif()
