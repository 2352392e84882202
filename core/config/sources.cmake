# XML configuration and the editing model: the node model, the event parser over
# expat and the configuration-file parser, flags-box descriptors, editable entries.
find_package(EXPAT REQUIRED)
target_link_libraries(ZeX509Core_config PRIVATE EXPAT::EXPAT)
target_link_libraries(ZeX509Core PRIVATE EXPAT::EXPAT)
target_sources(ZeX509Core_config PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xml_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dn_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subject_attrs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profiles.cpp)
ze_add_gtest(core_xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_fbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fbox_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_edits_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dn_utils_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
target_sources(ZeX509Core_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/x509_entries.cpp)
ze_add_gtest(core_x509_entries_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/x509_entries_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
target_sources(ZeX509Core_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/x509_ext_entries.cpp)
ze_add_gtest(core_x509_ext_entries_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/x509_ext_entries_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
include(${CMAKE_CURRENT_LIST_DIR}/json.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/attr_getters.cmake)
ze_add_gtest(core_subject_attrs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/subject_attrs_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_profiles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/profiles_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
target_sources(ZeX509Core_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/xml_signer.cpp)
ze_add_gtest(core_xml_signer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_signer_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
