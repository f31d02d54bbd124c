# The shared folder's rows live in the UI library.
if(TARGET dovu_ui)
  target_link_libraries(${exe} PRIVATE dovu_ui)
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
