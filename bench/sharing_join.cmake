# The sharing page's model lives in the UI library.
bench_with_ui(${exe})
