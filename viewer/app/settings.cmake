# The viewer's settings object and its "Настройки" dialog.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerConfigForm.h
  ${CMAKE_CURRENT_LIST_DIR}/settings/ViewerConfigForm.cpp
)

if(ZE_TESTS)
  # Qt Test programs; each renders its windows to PNG files in <build>/tests/png/<test>.
  foreach(t settings/viewer_settings_test)
    get_filename_component(_n ${t} NAME)
    add_executable(app_${_n} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    target_link_libraries(app_${_n} PRIVATE zeapp Qt6::Test zeservices_http_peer)
    target_include_directories(app_${_n} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_SOURCE_DIR}/viewer/infra/testing
      ${CMAKE_SOURCE_DIR}/viewer/components/tests)
    target_compile_definitions(app_${_n} PRIVATE ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared" ZE_BIN_DIR="${ZE_BIN_DIR}"
      ZE_ASAN_RUNTIME="")
    set_target_properties(app_${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
    add_test(NAME viewer_app_${_n} COMMAND app_${_n})
    set_tests_properties(viewer_app_${_n} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/app_${_n}")
  endforeach()
endif()
