# Object identifiers of the system: creation at start, registry, captions.
target_sources(ZeX509Core_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/objects.cpp)
ze_add_gtest(core_objects_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/objects_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
