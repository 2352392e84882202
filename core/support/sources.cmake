# Small services shared by the core's folders (logging with translated texts,
# escaping of outside text for mark-up).
target_sources(ZeX509Core_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/zlog.cpp
               ${CMAKE_CURRENT_LIST_DIR}/html_text.cpp)
ze_add_gtest(core_zlog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zlog_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
