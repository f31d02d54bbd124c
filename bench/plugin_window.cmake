# Whole programs under an X server of this benchmark's own, watched and typed
# into through xcb: the real dovu, and a bare Qt window that opens a form
# like the plug-in settings form on Enter (the toolkit's share). The
# plug-ins are made with the tests' ZIP writer.
bench_on_x(${exe})
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE ZLIB::ZLIB)
target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins)
if(TARGET dovu)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  bench_program(bench_bare_form plugin_window/bare_form.cpp Qt6::Widgets)
endif()
bench_runs_programs(${exe} REQUIRES dovu PATHS DOVU_BINARY_PATH dovu BARE_FORM_PATH bench_bare_form)
