# The window benchmark drives the shipped dovu and a bare Qt reference
# (bench_window_bare) on an X server of its own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB)
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_window_bare ${CMAKE_CURRENT_SOURCE_DIR}/window/bare_editor.cpp)
  target_link_libraries(bench_window_bare PRIVATE Qt6::Widgets SQLite::SQLite3)
  dovu_target_options(bench_window_bare)
  add_dependencies(${exe} dovu bench_window_bare)
  target_compile_definitions(${exe} PRIVATE DOVU_BINARY_PATH="$<TARGET_FILE:dovu>"
                                            BARE_EDITOR_PATH="$<TARGET_FILE:bench_window_bare>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
