# The request-parameter maker of a key generation and its owner-parameters dialog.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keygen/RequestParamMaker.h
  ${CMAKE_CURRENT_LIST_DIR}/keygen/RequestParamMaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keygen/EditUserParams.h
  ${CMAKE_CURRENT_LIST_DIR}/keygen/EditUserParms.cpp
)

ze_add_app_qtests(keygen/request_maker_test keygen/owner_dialog_test LIBS p11vault zex_reg_testkit)
if(TARGET app_owner_dialog_test)
  # The dialog is also tried in Ukrainian, from the translation file beside the program.
  add_dependencies(app_owner_dialog_test zex_translations)
endif()
