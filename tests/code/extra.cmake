# The scanner-state test looks at the runtime's own definition of a language.
if(TARGET dovu_grammars_internals)
  target_link_libraries(${exe} PRIVATE dovu_grammars_internals)
endif()
