# The comment posting benchmark drives the real window offscreen.
bench_with_ui(${exe})
target_link_libraries(${exe} PRIVATE SQLite::SQLite3)
