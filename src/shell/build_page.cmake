# Builds the page: `npm ci` first when its packages are not installed, then `npm run build`,
# which writes frontend/dist/. Run by the build with -DPAGE_DIR=… -DNPM=….
if(NOT EXISTS "${PAGE_DIR}/node_modules")
  message(STATUS "Installing the page's npm packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PAGE_DIR} (exit ${rc})")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${PAGE_DIR} (exit ${rc})")
endif()
