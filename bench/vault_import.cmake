# The import is also timed through the settings page model of the window.
bench_with_ui(${exe})
