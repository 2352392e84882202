# The viewer's settings object and its "Настройки" dialog.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerConfigForm.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerConfigForm.cpp
)

ze_add_app_qtests(settings/viewer_settings_test LIBS zeservices_http_peer)
