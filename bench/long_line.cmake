# The long-line benchmark drives the real editor view with real key events.
if(TARGET dovu_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
bench_with_ui(${exe} Qt6::Test SQLite::SQLite3)
