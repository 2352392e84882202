# Attribute getters: values of objects by attribute name.
target_sources(ZeX509Core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeX509AttrGetters.cpp)
ze_add_gtest(core_attr_getters_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509AttrGetters_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
