# The comments panel lives in the UI library.
bench_with_ui(${exe})
