# The slow-disk typing benchmark runs whole processes under an X server of
# its own: the real dovu and a bare Qt editor that saves every change to
# SQLite, typed into through XTEST and watched through X. A slow disk is
# made by a preloaded library whose fsync and fdatasync sleep first.
bench_on_x(${exe})
target_link_libraries(${exe} PRIVATE SQLite::SQLite3)
add_library(bench_slow_sync SHARED ${CMAKE_CURRENT_SOURCE_DIR}/disk_typing/slow_sync.cpp)
target_link_libraries(bench_slow_sync PRIVATE ${CMAKE_DL_LIBS})
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  bench_program(bench_bare_editor disk_typing/bare_editor.cpp Qt6::Widgets SQLite::SQLite3)
endif()
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu BARE_EDITOR_PATH bench_bare_editor
                                               SLOW_SYNC_PATH bench_slow_sync)
