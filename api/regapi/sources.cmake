# Registration calls: confirming, revoking and holding requests for a
# registration centre, and reading the database through a context.
target_sources(ZeX509API_regapi PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegCrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegKeyChange.cpp)

if(ZE_TESTS OR ZE_FUZZ OR ZE_CENTRE)
  # Containers for the tests, the fuzz targets and the test centre: a centre with the test PKI root's key, users with requests.
  add_library(zex_reg_testkit STATIC ${CMAKE_CURRENT_LIST_DIR}/reg_testkit.cpp)
  target_link_libraries(zex_reg_testkit PUBLIC ZeX509API ZeX509Core)
  target_include_directories(zex_reg_testkit PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(zex_reg_testkit PRIVATE ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
endif()
ze_add_gtest(api_regapi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXRegCore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXRegApi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRegKeyChange_test.cpp
  LIBS ${ZE_API_TEST_LIBS} zex_reg_testkit)
if(TARGET api_regapi_test AND TARGET ZeEngine)
  add_dependencies(api_regapi_test ZeEngine)
endif()

# The registration flow end to end: a C program on the exported interface
# alone, the centre's side in C++, stock openssl reading the CRL. It starts the
# library through ZeX_Initalize, so it is built once start-up is declared.
file(READ ${CMAKE_SOURCE_DIR}/api/include/zex/capi/ZeXApiStartup.h _ze_reg_startup)
string(FIND "${_ze_reg_startup}" "ZeX_Initalize(" _ze_reg_has_init)
if(ZE_TESTS AND _ze_reg_has_init GREATER -1)
  add_executable(reg_flow_c_test ${CMAKE_CURRENT_LIST_DIR}/ZeXRegFlow_c_test.c)
  set_target_properties(reg_flow_c_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(reg_flow_c_test PRIVATE ZeX509API ZeX509Core)
  add_executable(reg_centre_tool ${CMAKE_CURRENT_LIST_DIR}/reg_centre_tool.cpp)
  set_target_properties(reg_centre_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(reg_centre_tool PRIVATE zex_reg_testkit ZeX509API ZeX509Core)
  foreach(_dep ZeEngine ZeX509db)
    if(TARGET ${_dep})
      add_dependencies(reg_flow_c_test ${_dep})
    endif()
  endforeach()
  set(_ze_reg_asan "")
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_reg_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  add_test(NAME RegFlow.DatabaseAndCrlAgree
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/reg_flow_test.sh ${CMAKE_BINARY_DIR}/tests ${ZE_BIN_DIR}
                   "${_ze_reg_asan}")
  set_tests_properties(RegFlow.DatabaseAndCrlAgree PROPERTIES WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                       ENVIRONMENT "ZE_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared")
endif()
