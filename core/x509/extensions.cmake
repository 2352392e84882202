# The extension wrapper and list, the system's own extensions and the texts of
# standard ones.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Ext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXOwnExt.cpp)
ze_add_gtest(core_x509_ext_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Ext_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
# Stock `openssl x509` reads what the list encodes, with the engine loaded; a
# sanitized engine needs the sanitizer runtime preloaded into that program.
if(TARGET core_x509_ext_test AND TARGET ZeEngine)
  add_dependencies(core_x509_ext_test ZeEngine)
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_ext_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(core_x509_ext_test PRIVATE ZE_ASAN_RUNTIME="${_ze_ext_asan}")
  endif()
endif()
ze_add_gtest(core_x509_routines_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Routines_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
