# Load entry of the API library, the services it lends the core, and the
# start-up and settings of outside programs.
target_sources(ZeX509API PRIVATE ${CMAKE_CURRENT_LIST_DIR}/api_entry.cpp ${CMAKE_CURRENT_LIST_DIR}/ext_links.cpp
               ${CMAKE_CURRENT_LIST_DIR}/api_startup.cpp)
ze_add_gtest(api_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXApiStartup_test.cpp LIBS ${ZE_API_TEST_LIBS})
