# The project's own scripts and CI compile through ccache. The cache is keyed by
# paths relative to the source tree and not by the build folder, so a fresh
# clone elsewhere on the same machine (as CI makes) reuses what was compiled.
# Off for a user's plain build.
option(TVQ_COMPILER_CACHE "Compile through ccache when it is installed" OFF)
if(TVQ_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TVQ_CCACHE ccache)
  if(TVQ_CCACHE)
    set(tvq_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=20G ${TVQ_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${tvq_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${tvq_launcher})
  endif()
endif()
