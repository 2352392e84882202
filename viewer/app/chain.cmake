# The certificate chain window.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chain/ChainViewForm.h
  ${CMAKE_CURRENT_LIST_DIR}/chain/ChainViewForm.cpp
)

ze_add_app_qtests(chain/chain_view_test)
