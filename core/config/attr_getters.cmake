# Attribute getters: values of objects by attribute name. They fill the object
# base's attribute services at start-up and read subject lines through the
# editable name list, so they stand here above the X.509 objects.
target_sources(ZeX509Core_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeX509AttrGetters.cpp)
ze_add_gtest(core_attr_getters_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509AttrGetters_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
