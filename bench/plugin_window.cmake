# Whole dovu processes under an X server of this benchmark's own, watched and
# typed into through xcb; the plug-ins are made with the tests' ZIP writer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE PkgConfig::XCB ZLIB::ZLIB)
target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins)
if(TARGET dovu)
  add_dependencies(${exe} dovu)
  target_compile_definitions(${exe} PRIVATE DOVU_BINARY_PATH="$<TARGET_FILE:dovu>")
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
