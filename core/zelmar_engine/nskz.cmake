# The own signed envelope: item templates and the operations on them.
target_sources(ZeX509Core_keys PRIVATE ${CMAKE_CURRENT_LIST_DIR}/nskz_pk7_lib.cpp)
ze_add_gtest(core_nskz_pk7_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nskz_pk7_lib_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
