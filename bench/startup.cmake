# The start-up benchmark runs whole processes under an X server of its own:
# the real dovu and a bare Qt window, watched through X for their first map.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB)
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/startup/bare_window.cpp)
  target_link_libraries(bench_bare_window PRIVATE Qt6::Widgets)
  dovu_target_options(bench_bare_window)
  add_dependencies(${exe} dovu bench_bare_window)
  target_compile_definitions(${exe} PRIVATE DOVU_BINARY_PATH="$<TARGET_FILE:dovu>"
                                            BARE_WINDOW_PATH="$<TARGET_FILE:bench_bare_window>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
