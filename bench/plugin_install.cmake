# The sample package and its ZIP writer are shared with the plug-in tests.
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE ZLIB::ZLIB)
target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins)
