# Key containers. Each family of classes in this folder brings its own fragment
# core/containers/<family>.cmake; this file only gathers them.
file(GLOB _containers_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM _containers_fragments ${CMAKE_CURRENT_LIST_FILE})
foreach(f ${_containers_fragments})
  include(${f})
endforeach()
