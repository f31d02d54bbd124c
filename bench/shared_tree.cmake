# The shared folder's rows live in the UI library.
bench_with_ui(${exe})
