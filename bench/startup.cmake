# The start-up benchmark opens the real main window, so it needs the UI.
if(TARGET dovu_ui)
  target_link_libraries(${exe} PRIVATE dovu_ui)
else()
  set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
