# The host echo benchmark drives the real dovu under an X server of its own.
bench_on_x(${exe})
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu)
