# The helper program the single-instance tests start as real processes.
add_executable(launch_probe ${CMAKE_CURRENT_LIST_DIR}/launch_probe.cc)
target_link_libraries(launch_probe PRIVATE dovu_launch)
dovu_target_options(launch_probe)
add_dependencies(${exe} launch_probe)
target_compile_definitions(${exe} PRIVATE LAUNCH_PROBE_PATH="$<TARGET_FILE:launch_probe>")
# The whole-program tests read the store the program wrote.
target_link_libraries(${exe} PRIVATE SQLite::SQLite3)
