# PKCS#7 forms: the standard PKCS#7 object and the own signed envelope with
# the requests and messages built on it. The tests talk to the stock
# `openssl cms` and `openssl smime` with the engine loaded.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXPkcs7.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXNPkcs7.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXSignedReq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXRevReq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXReqCtx.cpp)
ze_add_gtest(core_x509_envelope_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXNPkcs7_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_pkcs7_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXPkcs7_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
if(ZE_SANITIZE AND TARGET ZeEngine)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _ze_env_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
foreach(_t core_x509_envelope_test core_x509_pkcs7_test)
  if(TARGET ${_t} AND TARGET ZeEngine)
    add_dependencies(${_t} ZeEngine)
    if(_ze_env_asan)
      target_compile_definitions(${_t} PRIVATE ZE_ASAN_RUNTIME="${_ze_env_asan}")
    endif()
  endif()
endforeach()
ze_add_gtest(core_x509_requests_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXSignedReq_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_reqctx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXReqCtx_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
