# The JSON parameter checker of request-parameter strings.
target_sources(ZeX509API_pchk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXParsChecker.cpp)
ze_add_gtest(api_pchk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXParsChecker_test.cpp LIBS ${ZE_API_TEST_LIBS})
target_sources(ZeX509API_pchk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXPchkApi.cpp)
ze_add_gtest(api_pchk_handles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXPchkApi_test.cpp LIBS ${ZE_API_TEST_LIBS})
