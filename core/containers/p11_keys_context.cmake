# The key container on a PKCS#11 token.
target_sources(ZeX509Core_containers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXP11KeysContext.cpp)
if(TARGET p11vault)
  ze_add_gtest(core_p11_keys_context_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXP11KeysContext_test.cpp
               LIBS ${ZE_CORE_TEST_LIBS} p11vault)
  if(TARGET core_p11_keys_context_test)
    target_include_directories(core_p11_keys_context_test PRIVATE ${CMAKE_SOURCE_DIR}/p11vault/test)
    # The test module in front of SoftHSM2 counts the logins.
    if(TARGET p11_national_module)
      add_dependencies(core_p11_keys_context_test p11_national_module)
      target_compile_definitions(core_p11_keys_context_test
                                 PRIVATE ZE_NATIONAL_MODULE="$<TARGET_FILE:p11_national_module>")
      target_link_libraries(core_p11_keys_context_test PRIVATE ${CMAKE_DL_LIBS})
    endif()
  endif()
endif()
