# Revoked entries, CRLs (issue, queries, views, dump), the revocation map and
# the CRL cache image.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Rev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXCrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXCrlIssue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXCrlMap.cpp)
ze_add_gtest(core_x509_rev_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Rev_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_crl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXCrl_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_crlmap_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXCrlMap_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
# Stock `openssl crl` checks our CRLs with the engine named in a configuration
# file; a sanitized engine needs the sanitizer runtime preloaded into it.
if(TARGET core_x509_crl_test AND TARGET ZeEngine)
  add_dependencies(core_x509_crl_test ZeEngine)
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_crl_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(core_x509_crl_test PRIVATE ZE_ASAN_RUNTIME="${_ze_crl_asan}")
  endif()
endif()
