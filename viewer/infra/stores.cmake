# Settings stores, form translation, stored component state and the common dialogs.
target_sources(zeinfra PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stores/ConfigStores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs/MessageView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs/CommonDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translation/FormsTranslation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compstate/CompStorage.cpp
)

if(ZE_TESTS)
  ze_add_gtest(infra_config_stores_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stores/config_stores_test.cpp
    LIBS zeinfra)

  # Qt Test programs; each renders its windows to PNG files in <build>/tests/png/<test>.
  foreach(t dialogs/message_view_test dialogs/common_dialogs_test
          translation/forms_translation_test
          compstate/comp_storage_test)
    get_filename_component(_n ${t} NAME)
    add_executable(infra_${_n} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    target_link_libraries(infra_${_n} PRIVATE zeinfra Qt6::Test)
    target_include_directories(infra_${_n} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_SOURCE_DIR}/viewer/components/tests)
    set_target_properties(infra_${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
    add_test(NAME viewer_infra_${_n} COMMAND infra_${_n})
    set_tests_properties(viewer_infra_${_n} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/infra_${_n}")
  endforeach()
endif()
