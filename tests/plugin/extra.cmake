# The fixture bundle: the plug-in with the test instrument modules. Tests copy its library
# into bundles of their own (tests/plugin/support/FixtureBundle.h) with the resources each
# test needs; the demo bundle and kestrix-host are driven as built.
kx_add_bundle(kx_fixture_bundle NAME KxFixture RESOURCES ${here}/data/fixture
  OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/bundles
  SOURCES ${here}/fixture/FixtureEntry.cpp ${here}/fixture/ControllerTestModules.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/common/TestInstrumentModules.cpp)
target_include_directories(kx_fixture_bundle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${here})
foreach(t test_plugin test_plugin_threads)
  if(TARGET ${t})
    add_dependencies(${t} kx_fixture_bundle kestrix_bundle kestrix-host)
    target_compile_definitions(${t} PRIVATE
      KX_FIXTURE_LIBRARY="$<TARGET_FILE:kx_fixture_bundle>"
      KX_DEMO_BUNDLE="$<TARGET_PROPERTY:kestrix_bundle,KX_BUNDLE_DIR>"
      KX_HOST_PROGRAM="$<TARGET_FILE:kestrix-host>")
  endif()
endforeach()
# The demo instrument's sound is measured from what kestrix-host writes.
target_sources(test_plugin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/common/Measure.cpp)
# The X11 editor's tests act as host and user through their own X connection (XTest).
target_link_libraries(test_plugin PRIVATE kx_xcb_test)
# The SDK tests' module bundle, put into a fixture bundle's PlugIns folder by tests.
if(TARGET kx_sdk_trace_module)
  add_dependencies(test_plugin kx_sdk_trace_module)
  target_compile_definitions(test_plugin PRIVATE KX_TRACE_MODULE_BUNDLE="$<TARGET_FILE:kx_sdk_trace_module>")
endif()
