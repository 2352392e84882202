# The device chooser and the HSM token management dialogs over the token library.
target_sources(zeinfra PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/devlist/DeviceList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hsmform/HSMListForm.cpp)
target_link_libraries(zeinfra PUBLIC p11vault)

if(ZE_TESTS)
  # Qt Test programs over SoftHSM2 tokens; each renders its windows to <build>/tests/png/<test>.
  foreach(t devlist/device_list_test hsmform/hsm_list_form_test)
    get_filename_component(_n ${t} NAME)
    add_executable(infra_${_n} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    target_link_libraries(infra_${_n} PRIVATE zeinfra Qt6::Test)
    target_include_directories(infra_${_n} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_CURRENT_LIST_DIR}/rctest ${CMAKE_SOURCE_DIR}/viewer/components/tests
      ${CMAKE_SOURCE_DIR}/p11vault/test)
    target_compile_definitions(infra_${_n} PRIVATE ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
    set_target_properties(infra_${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
    add_test(NAME viewer_infra_${_n} COMMAND infra_${_n})
    set_tests_properties(viewer_infra_${_n} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/infra_${_n}")
  endforeach()
endif()
