# Automatic-certification rules: certificate filters with issuing settings.
target_sources(ZeX509API_autocert PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXACFilter.cpp)

ze_add_gtest(api_autocert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXACFilter_test.cpp LIBS ${ZE_API_TEST_LIBS})
