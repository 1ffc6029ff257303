# The test instrument modules are shared with the plug-in's fixture bundles.
target_sources(test_parameters PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/common/TestInstrumentModules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/common/Measure.cpp)
# The end-to-end rig drives the real plug-in processor.
target_link_libraries(test_parameters PRIVATE kx_plugin)
