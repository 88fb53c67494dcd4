# Helpers shared by every folder's CMakeLists.txt.

# qvn_library(<name> [DEPENDS <targets...>])
# Builds qvn_<name> from every .cpp in the calling folder (an interface
# library while the folder has none). DEPENDS names exactly the libraries of
# the folders this one includes, all on lower layers (ARCHITECTURE.md; the
# layer test checks both), so the libraries never form a cycle.
function(qvn_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(qvn_${name} STATIC ${sources})
    target_include_directories(qvn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(qvn_${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(qvn_${name} INTERFACE)
    target_include_directories(qvn_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qvn_${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()
