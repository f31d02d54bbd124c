# simdjson is the reference the codec benchmark compares against (benchmark only).
bench_link_simdjson(${exe})

# The on-demand reference walks values with code compiled for simdjson's
# "haswell" kernel (its flags for this one file only); the benchmark checks
# at run time that the machine has them.
set(on_demand ${CMAKE_CURRENT_SOURCE_DIR}/json_codec/on_demand.cpp)
target_sources(${exe} PRIVATE ${on_demand})
set_source_files_properties(${on_demand} PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi;-mpclmul;-mlzcnt")
target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
