# The UI tests read and write the note store's file directly.
target_link_libraries(${exe} PRIVATE SQLite::SQLite3)
# The install test runs `cmake --install` of this build into a folder of its own.
target_compile_definitions(${exe} PRIVATE DOVU_BUILD_DIR="${CMAKE_BINARY_DIR}" DOVU_CMAKE_COMMAND="${CMAKE_COMMAND}")
# Widget tests send real key, input-method and mouse events with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test DBus)
target_link_libraries(${exe} PRIVATE Qt6::Test)
# The sharing end-to-end test finds the two programs' controls as a screen
# reader does, over the AT-SPI bus.
target_link_libraries(${exe} PRIVATE Qt6::DBus)
# The end-to-end test closes the window through the X server as a window
# manager's close button does.
find_package(X11 REQUIRED)
target_link_libraries(${exe} PRIVATE X11::X11)
# Xlib's macros (Bool, Status, None...) would reach the files built after it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/x_window.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The settings page's import driven in a process of its own on the test's
# display.
add_executable(settings_import_driver ${CMAKE_CURRENT_LIST_DIR}/settings_import_driver.cc)
target_link_libraries(settings_import_driver PRIVATE dovu_ui Qt6::Test)
dovu_target_options(settings_import_driver)
add_dependencies(${exe} settings_import_driver)
target_compile_definitions(${exe} PRIVATE SETTINGS_IMPORT_DRIVER_PATH="$<TARGET_FILE:settings_import_driver>")
# The plug-in end-to-end test makes its packages with the tests' ZIP writer,
# which deflates with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${exe} PRIVATE ZLIB::ZLIB)
