# Flat key records of DSTU 4145 keys and domain parameters.
target_sources(ZeX509API_flatkeys PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXFlatKeys.cpp)
ze_add_gtest(api_flatkeys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXFlatKeys_test.cpp LIBS ${ZE_API_TEST_LIBS})
