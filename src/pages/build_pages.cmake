# Builds the pages (frontend/) into OUT_DIR with the project's own Vite, then touches STAMP.
# Run by the build as: cmake -DFRONTEND=… -DOUT_DIR=… -DSTAMP=… -DNPM=… -P build_pages.cmake
foreach(var FRONTEND OUT_DIR STAMP NPM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_pages.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT EXISTS "${FRONTEND}/node_modules")
  message(STATUS "Installing the pages' packages (npm ci in ${FRONTEND})")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The pages' packages did not install: `npm ci` in ${FRONTEND} ended with "
                        "${rc}. Run scripts/install-deps, or npm ci there by hand, and build again.")
  endif()
endif()

# Vite empties OUT_DIR first, so files of an earlier build never linger in the program.
execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
                WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The pages did not build: `npm run build` in ${FRONTEND} ended with ${rc}.")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The pages' build wrote no ${OUT_DIR}/index.html.")
endif()
file(TOUCH "${STAMP}")
