# Status texts of facilities 0x08 and 0x0B, OpenSSL error texts.
target_sources(ZeX509API_errors PRIVATE ${CMAKE_CURRENT_LIST_DIR}/error_texts.cpp)
ze_add_gtest(api_error_texts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_texts_test.cpp LIBS ${ZE_API_TEST_LIBS})

# The C header's named status values against the table the libraries use.
if(ZE_TESTS)
  add_test(NAME StatusCodes.CHeaderMatchesTable
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check_status_codes.cmake)
endif()
