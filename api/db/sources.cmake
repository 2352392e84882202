# Registration database: the object-information record, the row, the flat record
# of the exported interface and its debug dump, record filters and their text forms.
target_sources(ZeX509API_db PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeX509ObjInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXObjectRec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXObjectRecDebug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBFilterForms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_links.cpp)

ze_add_gtest(api_db_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeX509ObjInfo_test.cpp LIBS ${ZE_API_TEST_LIBS})
ze_add_gtest(api_db_flat_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXObjectRec_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXObjectRec_c_test.c
  LIBS ${ZE_API_TEST_LIBS} ${CMAKE_DL_LIBS})
if(ZE_TESTS)
  find_package(SQLite3 REQUIRED)
endif()
ze_add_gtest(api_db_filter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXDBFilter_test.cpp
  LIBS ${ZE_API_TEST_LIBS} SQLite::SQLite3)
