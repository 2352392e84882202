# Configuration macros and named global integers.
target_sources(ZeX509Core_cfgmacro PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cfg_macro.cpp)
ze_add_gtest(core_cfg_macro_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cfg_macro_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS}
  ENV "ALLUSERSPROFILE=/tmp/zex-allusers-test")
