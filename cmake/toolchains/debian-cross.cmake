# Cross-compiling on Debian with its cross compilers and the target's multiarch
# libraries (dpkg --add-architecture): scripts/test-arm.sh passes TVQ_CROSS_TRIPLE
# (aarch64-linux-gnu or arm-linux-gnueabihf). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT TVQ_CROSS_TRIPLE)
  message(FATAL_ERROR "set TVQ_CROSS_TRIPLE, e.g. aarch64-linux-gnu")
endif()
# CMake's own test projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TVQ_CROSS_TRIPLE)
string(REGEX MATCH "^[^-]+" tvq_cross_cpu ${TVQ_CROSS_TRIPLE})
if(tvq_cross_cpu STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(tvq_qemu qemu-aarch64)
else()
  set(CMAKE_SYSTEM_PROCESSOR arm)
  set(tvq_qemu qemu-arm)
endif()
set(CMAKE_C_COMPILER ${TVQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TVQ_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TVQ_CROSS_TRIPLE})
# The target's libraries live beside the host's in /usr/lib/TRIPLE; only those
# may be linked, and only the target's pkg-config files describe them.
set(CMAKE_FIND_ROOT_PATH /usr/${TVQ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TVQ_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
# No -L: the target's loader and libraries are Debian's multiarch ones
# (libc6:ARCH, libstdc++6:ARCH), found where the binaries name them. The cross
# compiler's own copies under /usr/TRIPLE are another build of glibc; mixing
# its loader with the multiarch libc hangs at the first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR ${tvq_qemu})
