# kx_add_bundle(target NAME <Name> RESOURCES <folder> [OUTPUT_DIR <dir>] [SOURCES ...] [LIBRARIES ...])
#
# Assembles a Linux VST3 bundle: <dir>/<Name>.vst3/Contents/x86_64-linux/<Name>.so from the
# plug-in library, the engine's structural modules and the built-in modules (every
# self-registering file kept: kx_plugin, kx_gui and kx_parameters whole-archive, kx_modules as
# objects), plus SOURCES (extra modules, e.g. test instruments), and
# Contents/Resources/ from the files of RESOURCES. The library exports exactly the five
# entry points of cmake/kx_bundle.map. OUTPUT_DIR defaults to the build tree's root.
# The target's property KX_BUNDLE_DIR holds the bundle folder.
function(kx_add_bundle target)
  cmake_parse_arguments(B "" "NAME;RESOURCES;OUTPUT_DIR" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT B_OUTPUT_DIR)
    set(B_OUTPUT_DIR ${CMAKE_BINARY_DIR})
  endif()
  set(bundle ${B_OUTPUT_DIR}/${B_NAME}.vst3)
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/plugin/entry/KxModuleEntry.cpp ${B_SOURCES})
  # Whole archives first (every self-registering file), then the same libraries as usual
  # for their own dependencies.
  target_link_libraries(${target} PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:kx_plugin> $<TARGET_FILE:kx_gui> $<TARGET_FILE:kx_parameters> -Wl,--no-whole-archive
    kx_plugin kx_parameters kx_modules ${B_LIBRARIES})
  set(map ${PROJECT_SOURCE_DIR}/cmake/kx_bundle.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # Every symbol resolved at link time, except in sanitizer builds, whose runtime the host
  # program brings.
  if(NOT KX_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${B_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/x86_64-linux
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map}
    KX_BUNDLE_DIR ${bundle})
  kx_strict(${target})

  file(GLOB_RECURSE resources CONFIGURE_DEPENDS ${B_RESOURCES}/*)
  set(copied)
  foreach(f ${resources})
    file(RELATIVE_PATH rel ${B_RESOURCES} ${f})
    set(out ${bundle}/Contents/Resources/${rel})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${f} ${out} DEPENDS ${f} VERBATIM)
    list(APPEND copied ${out})
  endforeach()
  add_custom_target(${target}_resources DEPENDS ${copied})
  add_dependencies(${target} ${target}_resources)
endfunction()
