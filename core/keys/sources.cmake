# Key records and identifiers with their stream formats.
target_sources(ZeX509Core_keys PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TCCtxBaseKeys.cpp)
ze_add_gtest(core_keys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TCCtxBaseKeys_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
