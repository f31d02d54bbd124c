# The plug-in host runs inside an empty root without a dynamic loader, so it
# is linked statically from its own build of the few sources it needs. This
# build never takes the sanitizers: their shadow memory cannot live within
# the host's 192 MiB address-space limit.
set(host_dir ${CMAKE_CURRENT_SOURCE_DIR}/bin/dovu-plugin-host)
file(GLOB host_sources CONFIGURE_DEPENDS ${host_dir}/*.cpp)
file(GLOB host_json_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/json/*.cpp)
find_library(DOVU_LUAJIT_STATIC NAMES libluajit-5.1.a HINTS ${LUAJIT_LIBRARY_DIRS} REQUIRED)
find_library(DOVU_SECCOMP_STATIC NAMES libseccomp.a HINTS ${SECCOMP_LIBRARY_DIRS} REQUIRED)
add_executable(dovu-plugin-host ${host_sources} ${host_json_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/error/error.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/utf8/utf8.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/records/base64.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/records/plugin_exchange.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/sandbox.cpp)
target_include_directories(dovu-plugin-host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${LUAJIT_INCLUDE_DIRS}
  ${SECCOMP_INCLUDE_DIRS})
target_compile_options(dovu-plugin-host PRIVATE ${DOVU_WARNINGS})
target_link_options(dovu-plugin-host PRIVATE -static)
target_link_libraries(dovu-plugin-host PRIVATE ${DOVU_LUAJIT_STATIC} ${DOVU_SECCOMP_STATIC} m dl)
