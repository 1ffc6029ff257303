# Debian packages installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
# pangoft2 and fontconfig: a font map with its own font configuration (pinned fonts).
pkg_check_modules(PANGOFT2 REQUIRED IMPORTED_TARGET pangoft2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# HarfBuzz (under Pango): font metrics from the font's tables.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
# The editor's X11 window (xcb, key symbols, Cairo's xcb surface); XTest only for the tests.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms cairo-xcb)
pkg_check_modules(XCBTEST REQUIRED IMPORTED_TARGET xcb-xtest)
find_package(Threads REQUIRED)

add_library(kx_tinyxml INTERFACE)
target_link_libraries(kx_tinyxml INTERFACE PkgConfig::TINYXML)
add_library(kx_tinyxml2 INTERFACE)
target_link_libraries(kx_tinyxml2 INTERFACE PkgConfig::TINYXML2)
add_library(kx_jsoncpp INTERFACE)
target_link_libraries(kx_jsoncpp INTERFACE PkgConfig::JSONCPP)
add_library(kx_xcb INTERFACE)
target_link_libraries(kx_xcb INTERFACE PkgConfig::XCB)
add_library(kx_xcb_test INTERFACE)
target_link_libraries(kx_xcb_test INTERFACE PkgConfig::XCBTEST PkgConfig::XCB)
add_library(kx_cairo INTERFACE)
target_link_libraries(kx_cairo INTERFACE PkgConfig::CAIRO PkgConfig::PANGOCAIRO PkgConfig::PANGOFT2 PkgConfig::FONTCONFIG PkgConfig::HARFBUZZ)

find_path(UTF8CPP_INCLUDE_DIR utf8.h PATHS /usr/include/utf8cpp REQUIRED NO_DEFAULT_PATH)
add_library(kx_utf8cpp INTERFACE)
target_include_directories(kx_utf8cpp SYSTEM INTERFACE ${UTF8CPP_INCLUDE_DIR})

# The VST3 SDK subset shipped inside a Debian package; only its pluginterfaces,
# base and public.sdk folders are used.
set(KX_VST3_SDK_DIR "/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK"
    CACHE PATH "VST3 SDK subset (pluginterfaces, base, public.sdk)")
if(NOT EXISTS ${KX_VST3_SDK_DIR}/pluginterfaces/base/funknown.h)
  message(FATAL_ERROR "VST3 SDK subset not found at ${KX_VST3_SDK_DIR}; run scripts/setup.sh")
endif()
file(GLOB_RECURSE KX_VST3_SDK_SOURCES
  ${KX_VST3_SDK_DIR}/pluginterfaces/*.cpp
  ${KX_VST3_SDK_DIR}/base/*.cpp
  ${KX_VST3_SDK_DIR}/public.sdk/*.cpp)
add_library(kx_vst3sdk STATIC ${KX_VST3_SDK_SOURCES})
target_include_directories(kx_vst3sdk SYSTEM PUBLIC ${KX_VST3_SDK_DIR})
target_compile_definitions(kx_vst3sdk PUBLIC RELEASE=1)
target_compile_options(kx_vst3sdk PRIVATE -w)
target_link_libraries(kx_vst3sdk PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
