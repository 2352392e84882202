# Qt Test executables of the component library; each renders its controls to PNG files in
# <build>/tests/png/<test> for a person to look at.
function(ze_add_component_test name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE zecomponents Qt6::Test)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  add_test(NAME viewer_${name} COMMAND ${name})
  set_tests_properties(viewer_${name} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/${name}")
endfunction()

foreach(t compound_edit_test history_edit_test number_edits_test datetime_editors_test
          flags_box_test descripted_flags_box_test checkboxes_url_test interactive_timer_test
          table_printer_test advanced_list_view_test event_view_test
          editors_box_test check_control_test)
  ze_add_component_test(${t})
endforeach()
