# The X.509 and PKCS object classes. Each family of classes in this folder
# brings its own fragment core/x509/<family>.cmake; this file only gathers them.
file(GLOB _x509_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM _x509_fragments ${CMAKE_CURRENT_LIST_FILE})
foreach(f ${_x509_fragments})
  include(${f})
endforeach()
