# The fuzz targets' entry points, compiled under other names into this suite,
# so every test run replays their corpora and seeded inputs under this build's
# sanitizers (the fuzz build itself uses the plain entry points).
set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
target_sources(test_platform PRIVATE ${fuzz_dir}/drawing_calls_fuzz.cpp ${fuzz_dir}/image_load_fuzz.cpp)
set_source_files_properties(${fuzz_dir}/drawing_calls_fuzz.cpp PROPERTIES
  COMPILE_DEFINITIONS "KX_FUZZ_REPLAY;KX_FUZZ_ENTRY=kxDrawingCallsFuzz")
set_source_files_properties(${fuzz_dir}/image_load_fuzz.cpp PROPERTIES
  COMPILE_DEFINITIONS "KX_FUZZ_REPLAY;KX_FUZZ_ENTRY=kxImageLoadFuzz")
target_compile_definitions(test_platform PRIVATE KX_FUZZ_CORPUS_DIR="${fuzz_dir}/corpus")
