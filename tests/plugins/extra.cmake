# A stand-in host for the runner's failure paths. It runs inside the sandbox's
# empty root, so it is linked statically, and never with the sanitizers.
add_executable(fake_plugin_host ${CMAKE_CURRENT_SOURCE_DIR}/plugins/fake_host.c)
target_link_options(fake_plugin_host PRIVATE -static)
add_dependencies(${exe} fake_plugin_host)
target_compile_definitions(${exe} PRIVATE DOVU_FAKE_PLUGIN_HOST_PATH="$<TARGET_FILE:fake_plugin_host>")
# The tests' own ZIP writer deflates with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE ZLIB::ZLIB)

# A stand-in built on the platform layer, for the host's own restriction.
find_library(DOVU_TEST_SECCOMP_STATIC NAMES libseccomp.a HINTS ${SECCOMP_LIBRARY_DIRS} REQUIRED)
add_executable(restrict_probe ${CMAKE_CURRENT_SOURCE_DIR}/plugins/restrict_probe.cc
  ${CMAKE_SOURCE_DIR}/src/platform/sandbox.cpp ${CMAKE_SOURCE_DIR}/src/error/error.cpp)
target_include_directories(restrict_probe PRIVATE ${CMAKE_SOURCE_DIR}/src ${SECCOMP_INCLUDE_DIRS})
target_compile_options(restrict_probe PRIVATE ${DOVU_WARNINGS})
target_link_options(restrict_probe PRIVATE -static)
target_link_libraries(restrict_probe PRIVATE ${DOVU_TEST_SECCOMP_STATIC})
add_dependencies(${exe} restrict_probe)
target_compile_definitions(${exe} PRIVATE DOVU_RESTRICT_PROBE_PATH="$<TARGET_FILE:restrict_probe>")
