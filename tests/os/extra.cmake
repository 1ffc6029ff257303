# A shared library that reports its own path (own_library_path_test.cpp).
add_library(kx_own_path_fixture MODULE ${here}/fixtures/own_path_fixture.cpp)
target_link_libraries(kx_own_path_fixture PRIVATE kx_os)
target_compile_options(kx_own_path_fixture PRIVATE -fvisibility=hidden)
kx_strict(kx_own_path_fixture)
add_dependencies(test_os kx_own_path_fixture)
target_compile_definitions(test_os PRIVATE KX_OWN_PATH_FIXTURE="$<TARGET_FILE:kx_own_path_fixture>")
