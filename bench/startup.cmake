# The start-up benchmark runs whole processes under an X server of its own:
# the real dovu and a bare Qt window, watched through X for their first map.
bench_on_x(${exe})
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  bench_program(bench_bare_window startup/bare_window.cpp Qt6::Widgets)
endif()
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu BARE_WINDOW_PATH bench_bare_window)
