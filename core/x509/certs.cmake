# The certificate, certificate lists and chains, the mark-up of object views and
# the texts of status words and flag bits.
target_sources(ZeX509Core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509List.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXHtml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Routines.cpp)
# Certificates sign through the key-container service object of the API library.
target_include_directories(ZeX509Core PRIVATE ${CMAKE_SOURCE_DIR}/api/include)
