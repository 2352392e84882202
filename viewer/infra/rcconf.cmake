# Registration-centre configuration, server status texts, the system descriptor with its
# objects file, and the HSM token list.
target_sources(zeinfra PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/status/CAServerStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysdesc/SystemDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hsm/HSMTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/caconfig/CAConfig.cpp)
target_link_libraries(zeinfra PUBLIC p11vault)

foreach(t status/CAServerStatus sysdesc/SystemDescriptor hsm/HSMTokens caconfig/CAConfig)
  get_filename_component(_n ${t} NAME)
  string(TOLOWER ${_n} _n)
  ze_add_gtest(infra_${_n}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS zeinfra ZeX509Core ZeX509API)
  if(TARGET infra_${_n}_test)
    target_include_directories(infra_${_n}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rctest
      ${CMAKE_SOURCE_DIR}/p11vault/test)
  endif()
endforeach()

# The settings dialogs' frame: Qt Test, rendering its windows to <build>/tests/png/<test>.
target_sources(zeinfra PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cfgform/ConfigForms.cpp)
if(ZE_TESTS)
  add_executable(infra_config_forms_test ${CMAKE_CURRENT_LIST_DIR}/cfgform/config_forms_test.cpp)
  target_link_libraries(infra_config_forms_test PRIVATE zeinfra Qt6::Test)
  target_include_directories(infra_config_forms_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_SOURCE_DIR}/viewer/components/tests)
  set_target_properties(infra_config_forms_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    AUTOMOC ON)
  add_test(NAME viewer_infra_config_forms_test COMMAND infra_config_forms_test)
  set_tests_properties(viewer_infra_config_forms_test PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/infra_config_forms_test")
endif()
