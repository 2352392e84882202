# Time-stamp and OCSP messages: thin wrappers over OpenSSL's TS and OCSP
# modules; their tests talk to the stock `openssl ts` and `openssl ocsp`.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Tsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Ocsp.cpp)
ze_add_gtest(core_x509_tsp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Tsp_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_ocsp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Ocsp_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
# A sanitized engine loaded into the stock tools needs the sanitizer runtime preloaded.
if(ZE_SANITIZE AND TARGET ZeEngine)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _ze_msgs_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
foreach(_t core_x509_tsp_test core_x509_ocsp_test)
  if(TARGET ${_t} AND TARGET ZeEngine)
    add_dependencies(${_t} ZeEngine)
    if(_ze_msgs_asan)
      target_compile_definitions(${_t} PRIVATE ZE_ASAN_RUNTIME="${_ze_msgs_asan}")
    endif()
  endif()
endforeach()
