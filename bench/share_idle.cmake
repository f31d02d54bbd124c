# The window's own guest is the real dovu on an X server of the benchmark's own.
bench_on_x(${exe})
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu)
