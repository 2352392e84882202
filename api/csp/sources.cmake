# Signing and hashing of the key-container service object, and the service
# object over keys held in memory.
target_sources(ZeX509API PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Csp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXMemCsp.cpp)
ze_add_gtest(api_csp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Csp_test.cpp LIBS ${ZE_API_TEST_LIBS})
