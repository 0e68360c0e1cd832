# One place for the compiler flags every target of the project gets.
# No -Wnull-dereference: with optimisation GCC 12 reports impossible null
# dereferences inside Asio's reactor and libstdc++'s stream buffers.
function(tvq_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual
    $<$<BOOL:${TVQ_WARNINGS_AS_ERRORS}>:-Werror>)
  # GCC notes on 32-bit ARM that passing some types changed in GCC 7.1; that
  # concerns mixing with code built by GCC 6 or older, which no target has.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-psabi)
  endif()
endfunction()

# Sanitizers apply to the whole build so that the library and its tests agree.
macro(tvq_enable_sanitizers)
  if(TVQ_SANITIZE)
    message(STATUS "Sanitizers: ${TVQ_SANITIZE}")
    add_compile_options(-fsanitize=${TVQ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TVQ_SANITIZE})
    # GCC warns that ThreadSanitizer does not model Asio's memory fences; the
    # handler queues they sit next to are guarded by mutexes, which it does see.
    if(TVQ_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-Wno-tsan)
    endif()
  endif()
endmacro()
