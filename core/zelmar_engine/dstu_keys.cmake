# DSTU 4145 parameters and key records (key agreement over the private keys
# is with them in x509).
target_sources(ZeX509Core_keys PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dstu_key.cpp)
ze_add_gtest(core_dstu_key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dstu_key_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
