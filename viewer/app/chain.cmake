# The certificate chain window.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chain/ChainViewForm.h
  ${CMAKE_CURRENT_LIST_DIR}/chain/ChainViewForm.cpp
)

if(ZE_TESTS)
  # Stock openssl loads our engine in the tests; a sanitized engine needs the runtime preloaded.
  set(_ze_chain_asan "")
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_chain_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # Qt Test programs; each renders its windows to PNG files in <build>/tests/png/<test>.
  foreach(t chain/chain_view_test)
    get_filename_component(_n ${t} NAME)
    add_executable(app_${_n} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    target_link_libraries(app_${_n} PRIVATE zeapp Qt6::Test)
    add_dependencies(app_${_n} ZeEngine)
    target_include_directories(app_${_n} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_SOURCE_DIR}/viewer/infra/testing
      ${CMAKE_SOURCE_DIR}/viewer/components/tests)
    target_compile_definitions(app_${_n} PRIVATE
      ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared" ZE_BIN_DIR="${ZE_BIN_DIR}" ZE_ASAN_RUNTIME="${_ze_chain_asan}")
    set_target_properties(app_${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
    add_test(NAME viewer_app_${_n} COMMAND app_${_n})
    set_tests_properties(viewer_app_${_n} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/app_${_n}")
  endforeach()
endif()
