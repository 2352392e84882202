# The request-parameter maker: new keys and their requests from a profile and
# a parameter string.
target_sources(ZeX509API_reqmaker PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXReqParamMaker.cpp)
ze_add_gtest(api_reqmaker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXReqParamMaker_test.cpp LIBS ${ZE_API_TEST_LIBS} zex_reg_testkit)
# The stock openssl tool runs with the engine (a sanitized engine needs the
# sanitizer runtime preloaded).
if(TARGET api_reqmaker_test)
  if(TARGET ZeEngine)
    add_dependencies(api_reqmaker_test ZeEngine)
  endif()
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_rpm_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(api_reqmaker_test PRIVATE ZE_ASAN_RUNTIME="${_ze_rpm_asan}")
  endif()
endif()
