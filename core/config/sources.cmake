# XML configuration and the editing model: the node model, the event parser over
# expat and the configuration-file parser, flags-box descriptors, editable entries.
find_package(EXPAT REQUIRED)
target_link_libraries(ZeX509Core PRIVATE EXPAT::EXPAT)
target_sources(ZeX509Core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xml_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_parser.cpp)
ze_add_gtest(core_xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
