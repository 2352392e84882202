# File helpers of certificates, requests and containers, object view windows and the
# operation result dialog.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/files/FileHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/views/KeyViewForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result/LogGrabView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tokenviews/TokenViews.cpp
)

ze_add_app_qtests(files/file_helpers_test views/key_view_test result/log_grab_view_test tokenviews/token_views_test)
