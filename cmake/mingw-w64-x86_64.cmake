# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which libstdc++'s std::thread and std::mutex need).
#
# The Windows Qt and GoogleTest live in prefixes outside the clone; give them
# as VELMORA_WINDOWS_PREFIXES (a list) on the command line or in the
# environment, and they are searched before the MinGW sysroot.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VELMORA_WINDOWS_PREFIXES AND DEFINED ENV{VELMORA_WINDOWS_PREFIXES})
  # Kept in the cache, so that a later re-run of CMake from the build tool finds them too.
  string(REPLACE ":" ";" prefixes_from_environment "$ENV{VELMORA_WINDOWS_PREFIXES}")
  set(VELMORA_WINDOWS_PREFIXES "${prefixes_from_environment}" CACHE STRING
      "Prefixes holding the Windows builds of Qt and GoogleTest")
endif()
# try_compile projects get a fresh cache; pass the prefixes on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_PREFIXES)

set(CMAKE_FIND_ROOT_PATH ${VELMORA_WINDOWS_PREFIXES} /usr/${VELMORA_MINGW_TRIPLE})

# Programs (moc, uic, rcc) run on this machine; headers, libraries and CMake
# packages come only from the Windows prefixes, so a Linux Qt or GoogleTest
# is never picked up by mistake.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs are run under Wine.
find_program(VELMORA_WINE wine)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
