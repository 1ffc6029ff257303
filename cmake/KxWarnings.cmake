# kx_library(name [OBJECT] DEPS ... [EXCLUDE_DIRS sub ...]): a library made of every .cpp in its folder.
# OBJECT libraries keep self-registering static initialisers alive through linking.
function(kx_library name)
  cmake_parse_arguments(KX "OBJECT" "" "DEPS;PRIVATE_DEPS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${KX_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${d}/")
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KX_DEPS})
    return()
  endif()
  if(KX_OBJECT)
    add_library(${name} OBJECT ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KX_DEPS} PRIVATE ${KX_PRIVATE_DEPS})
  kx_strict(${name})
endfunction()

# Our own code: every warning of -Wall -Wextra (third-party headers come in as SYSTEM, so
# theirs stay quiet). With KX_WERROR they fail the build, except g++'s warnings that come from
# its optimiser's data-flow analysis: those vary with inlining and compiler version, and are
# still shown.
set(KX_WARNINGS -Wall -Wextra)
# g++ 12, optimising, sees overlapping or oversized copies inside std::string's operator+
# where there are none.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(w restrict stringop-overflow array-bounds)
    list(APPEND KX_WARNINGS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-${w}>)
  endforeach()
endif()
if(KX_WERROR)
  list(APPEND KX_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(w maybe-uninitialized array-bounds stringop-overflow stringop-overread stringop-truncation
              restrict free-nonheap-object dangling-pointer use-after-free format-overflow format-truncation)
      list(APPEND KX_WARNINGS -Wno-error=${w})
    endforeach()
  endif()
endif()

function(kx_strict target)
  target_compile_options(${target} PRIVATE ${KX_WARNINGS} ${KX_CXX_FLAGS})
endfunction()
