# 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Builds the import library of TOBLIX.dll from the decorated names.
find_program(CMAKE_DLLTOOL NAMES ${TOOLCHAIN_PREFIX}-dlltool REQUIRED)
