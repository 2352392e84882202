# Exported container functions of the API library, and the C program that
# drives the whole exported interface.
target_sources(ZeX509API PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXCntApi.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXDevicesText.cpp)
ze_add_gtest(api_cntapi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXCntApi_test.cpp LIBS ${ZE_API_TEST_LIBS})
