# The start-up benchmark runs whole processes under an X server of its own:
# the real dovu, a bare Qt window and the floor (the notes read and checked
# by plain means, then the bare window), watched through X for their first map.
bench_on_x(${exe})
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  find_package(SQLite3 REQUIRED)
  find_package(Threads REQUIRED)
  bench_program(bench_bare_window startup/bare_window.cpp Qt6::Widgets)
  bench_program(bench_floor_window startup/floor_window.cpp Qt6::Widgets SQLite::SQLite3 Threads::Threads)
  bench_link_simdjson(bench_floor_window)
endif()
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu BARE_WINDOW_PATH bench_bare_window
                    FLOOR_WINDOW_PATH bench_floor_window)
