# Signing and hashing of the key-container service object, and the service
# object over keys held in memory.
target_sources(ZeX509API_csp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Csp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXMemCsp.cpp)
ze_add_gtest(api_csp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Csp_test.cpp LIBS ${ZE_API_TEST_LIBS})
if(TARGET p11vault)
  ze_add_gtest(api_csp_container_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509CspContainer_test.cpp
               LIBS ${ZE_API_TEST_LIBS} p11vault)
endif()
# Tokens come from SoftHSM2 through the token library; the stock openssl tool
# runs with the engine (a sanitized engine needs the sanitizer runtime preloaded).
if(TARGET api_csp_container_test)
  target_include_directories(api_csp_container_test PRIVATE ${CMAKE_SOURCE_DIR}/p11vault/test)
  foreach(_dep ZeEngine p11vault)
    if(TARGET ${_dep})
      add_dependencies(api_csp_container_test ${_dep})
    endif()
  endforeach()
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_csp_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(api_csp_container_test PRIVATE ZE_ASAN_RUNTIME="${_ze_csp_asan}")
  endif()
endif()
