# Cross build for Windows x86-64 with Debian's mingw-w64 (the POSIX thread
# model, which std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PW_MINGW_TRIPLET}-windres)

# Headers and libraries come from the cross sysroot, never from the build
# machine; the cross-built GoogleTest and the header-only RapidJSON are named
# by the preset (GTest_DIR, RAPIDJSON_INCLUDE_DIR).
set(CMAKE_FIND_ROOT_PATH /usr/${PW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically: it needs no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs are run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
