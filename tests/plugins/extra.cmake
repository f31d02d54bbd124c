# A stand-in host for the runner's failure paths. It runs inside the sandbox's
# empty root, so it is linked statically, and never with the sanitizers.
add_executable(fake_plugin_host ${CMAKE_CURRENT_SOURCE_DIR}/plugins/fake_host.c)
target_link_options(fake_plugin_host PRIVATE -static)
add_dependencies(${exe} fake_plugin_host)
target_compile_definitions(${exe} PRIVATE DOVU_FAKE_PLUGIN_HOST_PATH="$<TARGET_FILE:fake_plugin_host>")
# The tests' own ZIP writer deflates with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE ZLIB::ZLIB)
