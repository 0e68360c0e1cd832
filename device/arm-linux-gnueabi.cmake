# The device: 32-bit ARM, ARM926EJ-S, soft-float EABI, linked statically
# because it offers nothing beyond its system library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(device_cpu_flags "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${device_cpu_flags}")
set(CMAKE_CXX_FLAGS_INIT "${device_cpu_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
