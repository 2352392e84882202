# The certificate request (PKCS#10).
target_sources(ZeX509Core_x509 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeX509Req.cpp)
ze_add_gtest(core_x509_req_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Req_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
# The stock `openssl req` reads what the core makes, with the engine loaded; a
# sanitized engine needs the sanitizer runtime preloaded into that program.
if(TARGET core_x509_req_test AND TARGET ZeEngine)
  add_dependencies(core_x509_req_test ZeEngine)
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_req_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(core_x509_req_test PRIVATE ZE_ASAN_RUNTIME="${_ze_req_asan}")
  endif()
endif()
