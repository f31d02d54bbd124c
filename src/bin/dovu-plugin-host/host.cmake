# The plug-in host runs inside an empty root without a dynamic loader, so it
# is linked statically from its own build of the few sources it needs. This
# build never takes the sanitizers: their shadow memory cannot live within
# the host's 192 MiB address-space limit.
find_library(DOVU_LUAJIT_STATIC NAMES libluajit-5.1.a HINTS ${LUAJIT_LIBRARY_DIRS} REQUIRED)
find_library(DOVU_SECCOMP_STATIC NAMES libseccomp.a HINTS ${SECCOMP_LIBRARY_DIRS} REQUIRED)

# Makes a host program `target` from the host's sources (the shipped one, and
# the benchmark's reference built from the same sources).
function(dovu_add_plugin_host target)
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../..)
  file(GLOB host_sources CONFIGURE_DEPENDS ${src}/bin/dovu-plugin-host/*.cpp)
  file(GLOB host_json_sources CONFIGURE_DEPENDS ${src}/json/*.cpp)
  add_executable(${target} ${host_sources} ${host_json_sources}
    ${src}/error/error.cpp
    ${src}/utf8/utf8.cpp
    ${src}/records/base64.cpp
    ${src}/records/plugin_exchange.cpp
    ${src}/platform/sandbox.cpp)
  target_include_directories(${target} PRIVATE ${src} ${LUAJIT_INCLUDE_DIRS} ${SECCOMP_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${DOVU_WARNINGS})
  target_link_options(${target} PRIVATE -static)
  target_link_libraries(${target} PRIVATE ${DOVU_LUAJIT_STATIC} ${DOVU_SECCOMP_STATIC} m dl)
endfunction()

dovu_add_plugin_host(dovu-plugin-host)
