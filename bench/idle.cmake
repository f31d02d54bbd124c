# The idle benchmark runs whole processes under an X server of its own: the
# real dovu and the bare Qt window of the start-up benchmark, left alone.
bench_on_x(${exe})
# bench_bare_window is made by startup.cmake whenever dovu is built.
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu BARE_WINDOW_PATH bench_bare_window)
