# Host build: the core over the POSIX stand-in for Win32, the builder, the
# native tests, the fuzz targets and the benchmarks.
target_include_directories(vorlix_core BEFORE PUBLIC src/platform/host)
target_compile_options(vorlix_core PRIVATE -Wall -Wextra)
file(GLOB HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/host/*.cpp)
add_library(vorlix_host_platform STATIC ${HOST_PLATFORM_SOURCES})
target_include_directories(vorlix_host_platform PUBLIC src/platform/host src)
target_link_libraries(vorlix_core PUBLIC vorlix_host_platform)
target_link_libraries(vorlix_host_platform PUBLIC vorlix_core)


enable_testing()
find_package(ZLIB REQUIRED)
# The builder is a 64-bit tool; a 32-bit build (VORLIX_M32) tests the core
# only and uses a builder made elsewhere (VORLIX_MKSFX).
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/mksfx/CMakeLists.txt AND NOT VORLIX_M32)
  add_subdirectory(tools/mksfx)
endif()
if(VORLIX_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/CMakeLists.txt)
  add_subdirectory(tests)
endif()
if(VORLIX_BENCH AND EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()
