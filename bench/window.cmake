# The window benchmark drives the shipped dovu and a bare Qt reference
# (bench_window_bare) on an X server of its own.
bench_on_x(${exe})
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  bench_program(bench_window_bare window/bare_editor.cpp Qt6::Widgets SQLite::SQLite3)
endif()
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu BARE_EDITOR_PATH bench_window_bare)
