# The main window, the container work frame, the contents tree, and the program itself.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewCtxForm.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewCtxForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrameEx.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrameEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/CtxListsViewFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/CtxListsViewFrame.cpp
)

# The program lands in build/bin beside the libraries and the engine and finds them there.
add_executable(ZeX509_ZIVIziziz ${CMAKE_CURRENT_LIST_DIR}/program/main.cpp)
target_link_libraries(ZeX509_ZIVIziziz PRIVATE zeapp)
add_dependencies(ZeX509_ZIVIziziz ZeEngine)
set_target_properties(ZeX509_ZIVIziziz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZE_BIN_DIR}
  BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
if(TARGET ZeX509db)
  add_dependencies(ZeX509_ZIVIziziz ZeX509db)
endif()

ze_add_app_qtests(workspace/program_test workspace/work_frame_test LIBS p11vault)
ze_add_app_qtests(workspace/keychange_test LIBS zeservices_reg_peer zex_reg_testkit)
# The program itself, started as a new user (it brings the shipped files along).
ze_add_app_qtests(workspace/first_start_test)
if(TARGET app_first_start_test)
  add_dependencies(app_first_start_test ZeX509_ZIVIziziz)
  foreach(_dep ZeX509db zex_system_files)
    if(TARGET ${_dep})
      add_dependencies(app_first_start_test ${_dep})
    endif()
  endforeach()
endif()
if(TARGET app_keychange_test)
  target_include_directories(app_keychange_test PRIVATE ${CMAKE_SOURCE_DIR}/api/regapi)
endif()

if(ZE_TESTS)
  # One start in a real window under a virtual X display, with a shot of the whole screen.
  add_executable(app_xvfb_start ${CMAKE_CURRENT_LIST_DIR}/workspace/xvfb_start.cpp)
  target_link_libraries(app_xvfb_start PRIVATE zeapp)
  add_dependencies(app_xvfb_start ZeEngine)
  target_include_directories(app_xvfb_start PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_CURRENT_LIST_DIR}/workspace ${CMAKE_SOURCE_DIR}/viewer/infra/testing)
  target_compile_definitions(app_xvfb_start PRIVATE
    ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared" ZE_BIN_DIR="${ZE_BIN_DIR}" ZE_ASAN_RUNTIME="")
  set_target_properties(app_xvfb_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  find_program(ZE_XVFB_RUN xvfb-run)
  if(ZE_XVFB_RUN)
    add_test(NAME viewer_app_xvfb_start
             COMMAND ${ZE_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:app_xvfb_start>)
    set_tests_properties(viewer_app_xvfb_start PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=xcb;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/app_xvfb_start;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/workspace/xvfb_lsan.supp")
  endif()
endif()
