# The JSON reader: token scanner and node tree.
target_sources(ZeX509Core_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/json_parser.cpp)
ze_add_gtest(core_json_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_parser_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
