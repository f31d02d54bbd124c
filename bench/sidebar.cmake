# The sidebar's lists live in the UI library.
bench_with_ui(${exe})
