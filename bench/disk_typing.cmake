# The slow-disk typing benchmark runs whole processes under an X server of
# its own: the real dovu and a bare Qt editor that saves every change to
# SQLite, typed into through XTEST and watched through X. A slow disk is
# made by a preloaded library whose fsync and fdatasync sleep first.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB SQLite::SQLite3)
add_library(bench_slow_sync SHARED ${CMAKE_CURRENT_SOURCE_DIR}/disk_typing/slow_sync.cpp)
target_link_libraries(bench_slow_sync PRIVATE ${CMAKE_DL_LIBS})
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_bare_editor ${CMAKE_CURRENT_SOURCE_DIR}/disk_typing/bare_editor.cpp)
  target_link_libraries(bench_bare_editor PRIVATE Qt6::Widgets SQLite::SQLite3)
  dovu_target_options(bench_bare_editor)
  add_dependencies(${exe} dovu bench_bare_editor bench_slow_sync)
  target_compile_definitions(${exe} PRIVATE DOVU_BINARY_PATH="$<TARGET_FILE:dovu>"
                                            BARE_EDITOR_PATH="$<TARGET_FILE:bench_bare_editor>"
                                            SLOW_SYNC_PATH="$<TARGET_FILE:bench_slow_sync>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
