# The idle benchmark runs whole processes under an X server of its own: the
# real dovu and the bare Qt window of the start-up benchmark, left alone.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB)
# bench_bare_window is made by startup.cmake whenever dovu is built.
if(TARGET dovu)
  add_dependencies(${exe} dovu bench_bare_window)
  target_compile_definitions(${exe} PRIVATE DOVU_BINARY_PATH="$<TARGET_FILE:dovu>"
                                            BARE_WINDOW_PATH="$<TARGET_FILE:bench_bare_window>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
