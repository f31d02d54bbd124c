# simdjson is the reference the codec benchmark compares against (benchmark only).
find_package(simdjson QUIET)
if(TARGET simdjson::simdjson)
  target_link_libraries(${exe} PRIVATE simdjson::simdjson)
else()
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
  target_link_libraries(${exe} PRIVATE PkgConfig::SIMDJSON)
endif()
