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
