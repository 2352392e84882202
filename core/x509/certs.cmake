# The certificate, certificate lists and chains, the mark-up of object views and
# the texts of status words and flag bits.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509List.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXHtml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Routines.cpp
  # The registration codes of the subject and its directory attributes.
  ${CMAKE_CURRENT_LIST_DIR}/ZeXSubjCodes.cpp
  # Objects sign through the key-container service object of the API library,
  # reached through these services.
  ${CMAKE_CURRENT_LIST_DIR}/ZeXCspServices.cpp
  # The key media and the registration database, reached the same way.
  ${CMAKE_CURRENT_LIST_DIR}/ZeXApiServices.cpp)
ze_add_gtest(core_x509_cert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509List_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_html_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXHtml_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
# The stock `openssl verify` runs with the engine; a sanitized engine needs the
# sanitizer runtime preloaded into the uninstrumented program.
if(TARGET core_x509_cert_test AND TARGET ZeEngine)
  add_dependencies(core_x509_cert_test ZeEngine)
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_certs_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(core_x509_cert_test PRIVATE ZE_ASAN_RUNTIME="${_ze_certs_asan}")
  endif()
endif()
