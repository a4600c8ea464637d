# The Windows tree (cross build with cmake/mingw-w64.cmake): the libraries that the Linux build
# finds as packages are made here from what Debian ships for the host.
#  - fmt, nlohmann/json and the Boost headers are used header-only: their folders under
#    /usr/include are linked into one include folder of the build tree, so that the cross
#    compiler sees them without seeing the rest of the host's headers (glibc's).
#  - GoogleTest is built from Debian's source package (/usr/src/googletest) with the cross compiler.
#  - Test programs run under Wine (cmake/wine-run.sh.in) in a Wine prefix of the build tree.

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir fmt nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} not found: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(rcu_host_headers INTERFACE)
target_include_directories(rcu_host_headers SYSTEM INTERFACE ${host_headers})

add_library(fmt::fmt INTERFACE IMPORTED)
target_link_libraries(fmt::fmt INTERFACE rcu_host_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE rcu_host_headers)
add_library(Boost::headers INTERFACE IMPORTED)
target_link_libraries(Boost::headers INTERFACE rcu_host_headers)
# Asio on Windows sockets; 0x0A00 = Windows 10, the oldest system the program supports.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

find_package(Threads REQUIRED)

# Every source sees the Windows 10 API and UTF-16 ("W") functions by default.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

if(BUILD_TESTING)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest not found: run scripts/setup.sh (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its CMakeLists also names the targets GTest::gtest, GTest::gtest_main and GTest::gmock.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  find_program(RCU_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(RCU_WINE NAMES wine64 wine)
  find_program(RCU_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(RCU_WINESERVER NAMES wineserver)
  if(NOT RCU_WINE OR NOT RCU_WINESERVER)
    message(FATAL_ERROR "Wine not found: the Windows tests run under it (run scripts/setup.sh)")
  endif()
  set(RCU_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
endif()
