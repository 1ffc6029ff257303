# The X11 widgets' tests: an editor on a fake controller, the test's own X connection (XTest).
target_sources(test_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui/support/FakeController.cpp)
target_link_libraries(test_platform PRIVATE kx_xcb_test kx_gui)
target_include_directories(test_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
