# libFuzzer targets need clang; the whole build gets coverage instrumentation so
# that the fuzzers can steer through the library's code.
macro(tvq_enable_fuzzing)
  if(TVQ_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "TVQ_BUILD_FUZZERS needs CMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endmacro()

# tvq_add_fuzzer(name SOURCES a.cpp ...): a libFuzzer executable, also built by tvq_fuzzers.
function(tvq_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tvq_internal)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tvq_set_warnings(${name})
  add_dependencies(tvq_fuzzers ${name})
endfunction()
