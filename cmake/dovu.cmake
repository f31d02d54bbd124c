# Shared build helpers.

set(DOVU_WARNINGS -Wall -Wextra)
if(DOVU_SANITIZE AND DOVU_TSAN)
  message(FATAL_ERROR "DOVU_SANITIZE and DOVU_TSAN are separate builds")
endif()
if(DOVU_SANITIZE)
  set(DOVU_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(DOVU_TSAN)
  set(DOVU_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

# Compile options for our own targets.
function(dovu_target_options target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${DOVU_WARNINGS})
  if(DOVU_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${DOVU_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${DOVU_SANITIZE_FLAGS})
    target_compile_definitions(${target} PRIVATE DOVU_SANITIZED=1)
  endif()
endfunction()

# dovu_area(NAME DIRS dir... [EXCLUDE regex...] [DEPS target...])
# One static library per area of the core, made from every .cpp below its folders.
# An area without sources yet is an interface library, so dependants still configure.
function(dovu_area name)
  cmake_parse_arguments(A "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(rx IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${rx}")
  endforeach()
  set(target dovu_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    dovu_target_options(${target})
    if(DOVU_SANITIZE_FLAGS)
      target_link_options(${target} INTERFACE ${DOVU_SANITIZE_FLAGS})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY DOVU_AREAS ${target})
endfunction()

# dovu_embed(TARGET target SYMBOL name FILE path)
# Embeds a data file into a target; the bytes are reachable as
#   extern "C" const char NAME_begin[], NAME_end[];
# (see src/error/embedded.hpp for the std::string_view helper).
function(dovu_embed)
  cmake_parse_arguments(E "" "TARGET;SYMBOL;FILE" "" ${ARGN})
  get_filename_component(abs ${E_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  set(out ${CMAKE_BINARY_DIR}/embedded/${E_SYMBOL}.S)
  file(WRITE ${out}.in
"    .section .rodata
    .global ${E_SYMBOL}_begin
    .global ${E_SYMBOL}_end
    .balign 16
${E_SYMBOL}_begin:
    .incbin \"${abs}\"
${E_SYMBOL}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${out}.in ${out} COPYONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${abs})
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
