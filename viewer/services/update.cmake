# The downloader over libcurl, the update of service files from a signed update registry, and
# the log grabber of operator actions.
find_package(CURL REQUIRED)
target_sources(zeservices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update/WinHTTP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/Updation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/UpdateSigners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loggrab/LogGrabber.cpp)
# The program's message window asks the update's questions once the infrastructure is there.
if(TARGET zeinfra)
  target_sources(zeservices PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update/UpdateAsk.cpp)
endif()
target_link_libraries(zeservices PRIVATE CURL::libcurl)

ze_add_gtest(services_loggrab_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/loggrab/LogGrabber_test.cpp
  LIBS zeservices)
ze_add_gtest(services_winhttp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/WinHTTP_test.cpp
  LIBS zeservices zeservices_http_peer)
ze_add_gtest(services_update_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/Updation_test.cpp
  LIBS zeservices zeservices_http_peer ZeX509Core ZeX509API)
if(ZE_TESTS)
  target_include_directories(services_update_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
if(ZE_TESTS AND TARGET zeinfra)
  add_executable(services_update_ask_test ${CMAKE_CURRENT_LIST_DIR}/update/update_ask_test.cpp)
  target_link_libraries(services_update_ask_test PRIVATE zeservices zeinfra Qt6::Test)
  target_include_directories(services_update_ask_test PRIVATE ${CMAKE_SOURCE_DIR}/viewer/infra/testing)
  set_target_properties(services_update_ask_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    AUTOMOC ON)
  add_test(NAME viewer_services_update_ask_test COMMAND services_update_ask_test)
  set_tests_properties(viewer_services_update_ask_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
