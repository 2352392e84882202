# Handles of the exported function interface: the registry of live objects.
target_sources(ZeX509API_handles PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXHandles.cpp)
ze_add_gtest(api_handles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXHandles_test.cpp LIBS ${ZE_API_TEST_LIBS})
