# The whole road of a key holder against the test registration centre (a program of the test
# tree): in process under the offscreen platform, and once in a real window under a virtual X
# display with a shot of the whole screen after each step.
if(ZE_TESTS AND TARGET zeservices AND TARGET zex_reg_testkit)
  find_package(PostgreSQL REQUIRED)
  ze_add_app_qtests(road/road_test LIBS p11vault zecentre_process zex_reg_testkit PostgreSQL::PostgreSQL)
  target_include_directories(app_road_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/road
    ${CMAKE_SOURCE_DIR}/tests/centre)
  target_compile_definitions(app_road_test PRIVATE ZE_CENTRE_PROGRAM="$<TARGET_FILE:reg_centre>")
  add_dependencies(app_road_test reg_centre)
  set_tests_properties(viewer_app_road_test PROPERTIES TIMEOUT 900)
  find_program(ZE_ROAD_XVFB_RUN xvfb-run)
  if(ZE_ROAD_XVFB_RUN)
    add_test(NAME viewer_app_road_xvfb
             COMMAND ${ZE_ROAD_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:app_road_test> roadOverSQLite roadOnTheToken)
    set_tests_properties(viewer_app_road_xvfb PROPERTIES TIMEOUT 900 ENVIRONMENT
      "QT_QPA_PLATFORM=xcb;ZE_ROAD_SHOTS=1;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/app_road_xvfb;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/workspace/xvfb_lsan.supp")
  endif()
endif()

# The same road through the installed program itself in a real window: the build installed into
# a new prefix, the program started from there with an empty HOME, and a test driver loaded into
# it (LD_PRELOAD, the program unchanged) that answers its windows and keeps a picture of each.
if(ZE_TESTS AND TARGET zeservices AND TARGET zex_reg_testkit)
  add_library(app_road_driver MODULE ${CMAKE_CURRENT_LIST_DIR}/road/road_test_driver.cpp)
  target_link_libraries(app_road_driver PRIVATE Qt6::Widgets Qt6::Test)
  set_target_properties(app_road_driver PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
  add_executable(app_road_installed_test ${CMAKE_CURRENT_LIST_DIR}/road/road_installed_test.cpp)
  target_link_libraries(app_road_installed_test PRIVATE zeapp Qt6::Test zecentre_process)
  target_include_directories(app_road_installed_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testing
    ${CMAKE_SOURCE_DIR}/tests/centre)
  target_compile_definitions(app_road_installed_test PRIVATE
    ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared" ZE_BIN_DIR="${ZE_BIN_DIR}" ZE_ASAN_RUNTIME="${ZE_APP_ASAN_RUNTIME}"
    ZE_CENTRE_PROGRAM="$<TARGET_FILE:reg_centre>" ZE_ROAD_DRIVER="$<TARGET_FILE:app_road_driver>"
    ZE_CMAKE_COMMAND="${CMAKE_COMMAND}" ZE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(app_road_installed_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  # What the installation takes: the program, its libraries, the engine and the system files.
  add_dependencies(app_road_installed_test app_road_driver reg_centre ZeX509_ZIVIziziz ZeEngine)
  foreach(_dep ZeX509db zex_system_files zex_sample_templates p11vault)
    if(TARGET ${_dep})
      add_dependencies(app_road_installed_test ${_dep})
    endif()
  endforeach()
  find_program(ZE_ROAD_XVFB_RUN xvfb-run)
  if(ZE_ROAD_XVFB_RUN)
    add_test(NAME viewer_app_road_installed
             COMMAND ${ZE_ROAD_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:app_road_installed_test>)
    set_tests_properties(viewer_app_road_installed PROPERTIES TIMEOUT 900 ENVIRONMENT
      "ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/app_road_installed;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/workspace/xvfb_lsan.supp")
  endif()
endif()
