# A module bundle built from the SDK alone, loaded by the tests with dlopen. Its copy of the SDK
# stays private (--exclude-libs) so its registrations land in its own list.
add_library(kx_sdk_trace_module MODULE ${here}/fixtures/trace_module_bundle.cpp)
target_include_directories(kx_sdk_trace_module PRIVATE ${here} ${PROJECT_SOURCE_DIR})
target_link_libraries(kx_sdk_trace_module PRIVATE kx_sdk)
target_compile_options(kx_sdk_trace_module PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_options(kx_sdk_trace_module PRIVATE -Wl,--exclude-libs,ALL)
set_target_properties(kx_sdk_trace_module PROPERTIES PREFIX "")
kx_strict(kx_sdk_trace_module)
add_dependencies(test_sdk kx_sdk_trace_module)
target_link_libraries(test_sdk PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(test_sdk PRIVATE KX_SDK_TRACE_MODULE="$<TARGET_FILE:kx_sdk_trace_module>")
