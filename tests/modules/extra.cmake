# The end-to-end rig of the parameters tests (the real plug-in processor and runtime), for
# modules that only make sense among the engine's own: the MIDI-to-voltage module with its
# redirect, the patch manager and the voice allocation; and the demo and benchmark
# instruments, whose resource folders hold their patches.
if(TARGET test_modules)
  target_sources(test_modules PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/parameters/support/e2e_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/common/TestInstrumentModules.cpp ${CMAKE_CURRENT_SOURCE_DIR}/common/Measure.cpp)
  target_include_directories(test_modules PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/parameters)
  target_link_libraries(test_modules PRIVATE kx_plugin)
  # GUI parts of modules draw against the SDK GUI suite's recording device context and fake host.
  target_sources(test_modules PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sdk_gui/support/RecordingDrawing.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sdk_gui/support/FakeGuiHost.cpp)
  target_include_directories(test_modules PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sdk_gui)
  target_compile_definitions(test_modules PRIVATE KX_DEMO_DIR="${CMAKE_SOURCE_DIR}/demo"
    KX_BENCH_INSTRUMENT_DIR="${CMAKE_SOURCE_DIR}/bench/instrument")
endif()
