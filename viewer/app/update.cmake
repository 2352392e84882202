# The update settings dialog and the update at the operator's command.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update/UpdateParsDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/update/UpdateParsForms.h
  ${CMAKE_CURRENT_LIST_DIR}/update/UpdateParsDlg.cpp
)

ze_add_app_qtests(update/update_pars_test LIBS zeservices_http_peer)
