# DSTU 4145 parameters and key records, and key agreement.
target_sources(ZeX509Core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dstu_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXEvpDH.cpp)
ze_add_gtest(core_dstu_key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dstu_key_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_evp_dh_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXEvpDH_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
