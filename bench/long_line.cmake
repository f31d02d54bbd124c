# The long-line benchmark drives the real editor view with real key events,
# and runs the real dovu under an X server of its own, watched through X.
if(TARGET dovu_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
bench_with_ui(${exe} Qt6::Test SQLite::SQLite3)
bench_on_x(${exe})
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu)
