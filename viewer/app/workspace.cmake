# The main window, the container work frame, the contents tree, and the program itself.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewCtxForm.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewCtxForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrame.cpp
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

if(ZE_TESTS)
  # Stock openssl loads the sanitized engine only with the sanitizer runtime preloaded.
  set(_ze_ws_asan "")
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_ws_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # Qt Test programs; each renders its windows to PNG files in <build>/tests/png/<test>.
  foreach(t workspace/program_test workspace/work_frame_test)
    get_filename_component(_n ${t} NAME)
    if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
      continue()
    endif()
    add_executable(app_${_n} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    target_link_libraries(app_${_n} PRIVATE zeapp Qt6::Test p11vault)
    add_dependencies(app_${_n} ZeEngine)
    target_include_directories(app_${_n} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_CURRENT_LIST_DIR}/workspace ${CMAKE_SOURCE_DIR}/viewer/infra/testing
      ${CMAKE_SOURCE_DIR}/viewer/components/tests ${CMAKE_SOURCE_DIR}/p11vault/test)
    target_compile_definitions(app_${_n} PRIVATE
      ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared" ZE_BIN_DIR="${ZE_BIN_DIR}" ZE_ASAN_RUNTIME="${_ze_ws_asan}")
    set_target_properties(app_${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
    add_test(NAME viewer_app_${_n} COMMAND app_${_n})
    set_tests_properties(viewer_app_${_n} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ZE_TEST_PNG_DIR=${CMAKE_BINARY_DIR}/tests/png/app_${_n}")
  endforeach()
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
