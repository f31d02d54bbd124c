# The reference host: the same sources as dovu-plugin-host with its sandbox
# check switched off. Built only for this benchmark, never installed.
if(TARGET dovu-plugin-host)
  dovu_add_plugin_host(plugin_host_outside_sandbox)
  target_compile_definitions(plugin_host_outside_sandbox PRIVATE DOVU_PLUGIN_HOST_OUTSIDE_SANDBOX)
  add_dependencies(${exe} plugin_host_outside_sandbox)
  target_compile_definitions(${exe} PRIVATE DOVU_REFERENCE_HOST_PATH="$<TARGET_FILE:plugin_host_outside_sandbox>")
endif()
