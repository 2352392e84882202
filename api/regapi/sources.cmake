# Registration calls: confirming, revoking and holding requests for a
# registration centre, and reading the database through a context.
target_sources(ZeX509API PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegCrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegDebug.cpp)

if(ZE_TESTS)
  # Containers for the tests: a centre with the test PKI root's key, users with requests.
  add_library(zex_reg_testkit STATIC ${CMAKE_CURRENT_LIST_DIR}/reg_testkit.cpp)
  target_link_libraries(zex_reg_testkit PUBLIC ZeX509API ZeX509Core)
  target_compile_definitions(zex_reg_testkit PRIVATE ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
endif()
ze_add_gtest(api_regapi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXRegCore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXRegApi_test.cpp
  LIBS ${ZE_API_TEST_LIBS} zex_reg_testkit)
if(TARGET api_regapi_test AND TARGET ZeEngine)
  add_dependencies(api_regapi_test ZeEngine)
endif()
