# The code-typing benchmark drives the real editor view with real key events.
if(TARGET dovu_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(${exe} PRIVATE dovu_ui Qt6::Test)
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
