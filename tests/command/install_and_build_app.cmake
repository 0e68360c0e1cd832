# Installs the built library into PREFIX and builds the minimal app against it,
# through its CMake package and through pkg-config (--static: in the default
# build only the static archive is installed).
# Run with cmake -P; BUILD_DIR, PREFIX, APP_SOURCE, APP_BUILD, CXX and SANITIZE are
# given, and for a cross build TOOLCHAIN, CROSS_TRIPLE and CURL (its libcurl).
file(REMOVE_RECURSE ${PREFIX} ${APP_BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  COMMAND_ERROR_IS_FATAL ANY)
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
set(cross_options "")
if(TOOLCHAIN)
  set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DTVQ_CROSS_TRIPLE=${CROSS_TRIPLE}
    -DCURL_LIBRARY=${CURL})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${APP_SOURCE} -B ${APP_BUILD}
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${flags}
  ${cross_options} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${APP_BUILD} COMMAND_ERROR_IS_FATAL ANY)

# pkg-config finds the prefix from where tvqq7lib.pc lies.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pc_file ${PREFIX}/lib*/pkgconfig/tvqq7lib.pc ${PREFIX}/lib/*/pkgconfig/tvqq7lib.pc)
if(NOT pc_file)
  message(FATAL_ERROR "tvqq7lib.pc is not installed under ${PREFIX}")
endif()
list(GET pc_file 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs tvqq7lib
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
# In a shared build the app must find the library where the prefix holds it.
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir tvqq7lib
  OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror ${flags}
  ${APP_SOURCE}/main.cpp -o ${APP_BUILD}/minimal_app_pkg_config ${pc_flags} -Wl,-rpath,${pc_libdir}
  COMMAND_ERROR_IS_FATAL ANY)
