# The theme switch drives the real window of the UI library offscreen.
bench_with_ui(${exe})
