# The SDK tests' module bundle (tests/sdk/fixtures), loaded through the module registry by
# the adapter tests and run inside the engine.
if(TARGET kx_sdk_trace_module AND TARGET test_engine)
  add_dependencies(test_engine kx_sdk_trace_module)
  target_compile_definitions(test_engine PRIVATE KX_TRACE_MODULE_BUNDLE="$<TARGET_FILE:kx_sdk_trace_module>")
endif()
