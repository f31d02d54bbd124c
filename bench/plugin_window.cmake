# Whole programs under an X server of this benchmark's own, watched and typed
# into through xcb: the real dovu, and a bare Qt window that opens a form
# like the plug-in settings form on Enter (the toolkit's share). The
# plug-ins are made with the tests' ZIP writer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB ZLIB::ZLIB)
target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins)
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_bare_form ${CMAKE_CURRENT_SOURCE_DIR}/plugin_window/bare_form.cpp)
  target_link_libraries(bench_bare_form PRIVATE Qt6::Widgets)
  dovu_target_options(bench_bare_form)
  add_dependencies(${exe} dovu bench_bare_form)
  target_compile_definitions(${exe} PRIVATE DOVU_BINARY_PATH="$<TARGET_FILE:dovu>"
                                            BARE_FORM_PATH="$<TARGET_FILE:bench_bare_form>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
