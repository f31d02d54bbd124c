# The window benchmark drives two programs of its own on an X server of its
# own: the real dovu window (bench_window_app) and a bare Qt reference
# (bench_window_bare).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB)
if(TARGET dovu_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_window_app ${CMAKE_CURRENT_SOURCE_DIR}/window/app.cpp)
  target_link_libraries(bench_window_app PRIVATE dovu_ui)
  dovu_target_options(bench_window_app)
  add_executable(bench_window_bare ${CMAKE_CURRENT_SOURCE_DIR}/window/bare_editor.cpp)
  target_link_libraries(bench_window_bare PRIVATE Qt6::Widgets SQLite::SQLite3)
  dovu_target_options(bench_window_bare)
  add_dependencies(${exe} bench_window_app bench_window_bare)
  target_compile_definitions(${exe} PRIVATE WINDOW_APP_PATH="$<TARGET_FILE:bench_window_app>"
                                            BARE_EDITOR_PATH="$<TARGET_FILE:bench_window_bare>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
