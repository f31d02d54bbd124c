# The shared note's benchmarks drive the Workspace and its view offscreen.
bench_with_ui(${exe})
