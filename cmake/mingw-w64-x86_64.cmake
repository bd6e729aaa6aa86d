# Builds korvalin.exe for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
# The tests run under Wine, always through scripts/wine-sandbox.sh, in the user's one prefix
# (cmake/WinePrefix.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVALIN_MINGW x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex come with it.
set(CMAKE_C_COMPILER ${KORVALIN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVALIN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVALIN_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVALIN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static (libstdc++, libgcc, winpthread), so the program needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

include(${CMAKE_CURRENT_LIST_DIR}/WinePrefix.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-sandbox.sh --prefix ${KORVALIN_WINE_PREFIX})
