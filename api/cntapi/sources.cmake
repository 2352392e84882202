# Exported container functions of the API library, and the C program that
# drives the whole exported interface.
target_sources(ZeX509API_cntapi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXCntApi.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXDevicesText.cpp)
ze_add_gtest(api_cntapi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXCntApi_test.cpp LIBS ${ZE_API_TEST_LIBS})
# A container's database connection is opened through the in-memory test plug-in.
if(ZE_TESTS AND TARGET api_cntapi_test)
  add_dependencies(api_cntapi_test zex_test_dbplugin)
  target_compile_definitions(api_cntapi_test PRIVATE ZE_TEST_DB_PLUGIN="$<TARGET_FILE:zex_test_dbplugin>")
endif()

if(ZE_TESTS)
  # A plain C99 program against the public header, linked to the two libraries only.
  add_executable(zex_capi_c_test ${CMAKE_CURRENT_LIST_DIR}/ZeXApi_c_test.c)
  set_target_properties(zex_capi_c_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(zex_capi_c_test PRIVATE -pedantic -Werror)
  target_link_libraries(zex_capi_c_test PRIVATE ZeX509API ZeX509Core)
  add_executable(zex_capi_c_test_template ${CMAKE_CURRENT_LIST_DIR}/c_test_template.cpp)
  target_link_libraries(zex_capi_c_test_template PRIVATE zex_reg_testkit ZeX509API ZeX509Core)
  set_target_properties(zex_capi_c_test_template PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(TARGET ZeEngine)
    add_dependencies(zex_capi_c_test ZeEngine)
  endif()
  set(_ze_capi_asan "")
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_capi_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  add_test(NAME CApi.CallingOrderFromC
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/c_api_test.sh $<TARGET_FILE:zex_capi_c_test>
                   $<TARGET_FILE:zex_capi_c_test_template> ${CMAKE_SOURCE_DIR}/../shared/vectors/samples
                   ${ZE_BIN_DIR}/ZeEngine.so ${_ze_capi_asan})
endif()
