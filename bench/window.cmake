# The window benchmark drives two programs of its own on an X server of its
# own: the real dovu window (bench_window_app) and a bare Qt reference
# (bench_window_bare).
bench_on_x(${exe})
if(TARGET dovu_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  bench_program(bench_window_app window/app.cpp dovu_ui)
  bench_program(bench_window_bare window/bare_editor.cpp Qt6::Widgets SQLite::SQLite3)
endif()
bench_runs_programs(${exe} REQUIRES dovu_ui PATHS WINDOW_APP_PATH bench_window_app
                                                  BARE_EDITOR_PATH bench_window_bare)
