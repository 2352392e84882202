# Typed key lists, the PKCS#12 image and the key container.
target_sources(ZeX509Core_containers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TCPrivateKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXKeysList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXP12Bag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXKeysContext.cpp)
ze_add_gtest(core_keys_context_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXKeysContext_test.cpp
             LIBS ${ZE_CORE_TEST_LIBS} ze_engine_algos)
# The stock openssl tool runs with the engine; a sanitized engine needs the
# sanitizer runtime preloaded into the uninstrumented program.
if(TARGET core_keys_context_test AND TARGET ZeEngine)
  add_dependencies(core_keys_context_test ZeEngine)
  if(TARGET p11vault)
    add_dependencies(core_keys_context_test p11vault)
  endif()
  target_include_directories(core_keys_context_test PRIVATE ${CMAKE_SOURCE_DIR}/p11vault/test)
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_ctx_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(core_keys_context_test PRIVATE ZE_ASAN_RUNTIME="${_ze_ctx_asan}")
  endif()
endif()
