# Load entry of the API library, the services it lends the core, and the
# start-up and settings of outside programs.
target_sources(ZeX509API_startup PRIVATE ${CMAKE_CURRENT_LIST_DIR}/api_entry.cpp ${CMAKE_CURRENT_LIST_DIR}/ext_links.cpp
               ${CMAKE_CURRENT_LIST_DIR}/core_services.cpp ${CMAKE_CURRENT_LIST_DIR}/api_startup.cpp)
ze_add_gtest(api_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXApiStartup_test.cpp LIBS ${ZE_API_TEST_LIBS})
# The database password of connections when the settings file names none.
set(ZE_DEFAULT_DB_PASSWORD "plumbrook" CACHE STRING
    "Database password taken when ZeX509API.ini has no dbPassword key")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/api_startup.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXApiStartup_test.cpp
  PROPERTIES COMPILE_DEFINITIONS "ZEX_DEFAULT_DB_PASSWORD=\"${ZE_DEFAULT_DB_PASSWORD}\"")
# The core's upward services as a started program sees them (own process: it
# registers profiles of its own).
ze_add_gtest(api_startup_seams_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXStartupSeams_test.cpp LIBS ${ZE_API_TEST_LIBS} ze_core_private)

# A C program that starts and ends the library (both by ZeX_Initalize and
# ZeX_Deinitalize and by returning from main) with SoftHSM2 as its token module:
# it must exit with status 0 and keep its output.
find_file(ZE_SOFTHSM_MODULE libsofthsm2.so PATHS /usr/lib/softhsm /usr/lib/x86_64-linux-gnu/softhsm NO_DEFAULT_PATH)
if(ZE_TESTS AND ZE_SOFTHSM_MODULE)
  add_executable(zex_exit_c_test ${CMAKE_CURRENT_LIST_DIR}/ZeXExit_c_test.c)
  set_target_properties(zex_exit_c_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(zex_exit_c_test PRIVATE ZeX509API ZeX509Core ${CMAKE_DL_LIBS})
  foreach(_dep ZeEngine p11vault)
    if(TARGET ${_dep})
      add_dependencies(zex_exit_c_test ${_dep})
    endif()
  endforeach()
  add_test(NAME CApi.ExitsCleanlyWithTokenLibrary
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/exit_test.sh $<TARGET_FILE:zex_exit_c_test> ${ZE_SOFTHSM_MODULE})
endif()
