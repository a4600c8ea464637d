# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: the POSIX
# thread model, which std::thread, std::jthread and std::mutex need). Programs are linked
# statically, so they run without the compiler's DLLs beside them; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RCU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RCU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RCU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RCU_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 root only; the host's /usr/include would bring
# glibc's headers in. Header-only libraries of the host are offered one by one (cmake/windows.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${RCU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
