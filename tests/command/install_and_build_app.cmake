# Installs the built library into PREFIX and builds the minimal app against it.
# Run with cmake -P; BUILD_DIR, PREFIX, APP_SOURCE, APP_BUILD, CXX and SANITIZE are given.
file(REMOVE_RECURSE ${PREFIX} ${APP_BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  COMMAND_ERROR_IS_FATAL ANY)
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${APP_SOURCE} -B ${APP_BUILD}
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${flags}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${APP_BUILD} COMMAND_ERROR_IS_FATAL ANY)
