# Private keys, key agreement over them, key-generation parameters and
# distinguished names.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509EVPKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXEvpDH.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509GenParams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Name.cpp)
ze_add_gtest(core_evp_key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509EVPKey_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_evp_dh_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXEvpDH_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_gen_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509GenParams_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_name_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Name_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
