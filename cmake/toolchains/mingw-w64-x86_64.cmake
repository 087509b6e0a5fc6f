# Cross build for 64-bit Windows with Debian's MinGW-w64 (GCC 12, the POSIX threads flavour that
# std::thread and std::jthread need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVESSA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVESSA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVESSA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVESSA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVESSA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only libraries of the build machine (nlohmann/json) are found there.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs carry their runtime (libstdc++, libgcc, winpthread), so they start on a bare system.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
