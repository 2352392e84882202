# Exported functions over contexts, keys and objects, and the log and debug hooks.
target_sources(ZeX509API_objapi PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXObjApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXHooksApi.cpp)
ze_add_gtest(api_objapi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXObjApi_test.cpp
  LIBS ${ZE_API_TEST_LIBS} ${CMAKE_DL_LIBS})
