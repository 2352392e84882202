# The object base class, the factory of objects by kind, and the
# lists of objects.
target_sources(ZeX509Core_x509 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509Base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXObjectKinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509BaseList.cpp)
ze_add_gtest(core_x509_base_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509Base_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_object_kinds_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXObjectKinds_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_x509_base_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509BaseList_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
