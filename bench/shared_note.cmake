# The shared note's benchmarks drive the Workspace and its view offscreen.
if(TARGET dovu_ui)
  target_link_libraries(${exe} PRIVATE dovu_ui)
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
