# CRL contents view (the revoked entries under a CRL's page) and the about box.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crlview/CrlContentView.h
  ${CMAKE_CURRENT_LIST_DIR}/crlview/CrlContentView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about/AboutBox.h
  ${CMAKE_CURRENT_LIST_DIR}/about/AboutBox.cpp
)

# The about box's 1 April picture, an animated GIF, is built into the library.
qt_add_resources(zeapp "about_pictures" PREFIX "/about" BASE ${CMAKE_CURRENT_LIST_DIR}/about
  FILES ${CMAKE_CURRENT_LIST_DIR}/about/april.gif)

ze_add_app_qtests(crlview/crl_content_view_test about/about_box_test)
