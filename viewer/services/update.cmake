# The downloader over libcurl, the update of service files from a signed update registry, and
# the log grabber of operator actions.
find_package(CURL REQUIRED)
target_sources(zeservices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update/WinHTTP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/Updation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/UpdateSigners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loggrab/LogGrabber.cpp)
target_link_libraries(zeservices PRIVATE CURL::libcurl)

ze_add_gtest(services_loggrab_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/loggrab/LogGrabber_test.cpp
  LIBS zeservices)
ze_add_gtest(services_winhttp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/WinHTTP_test.cpp
  LIBS zeservices)
ze_add_gtest(services_update_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/Updation_test.cpp
  LIBS zeservices ZeX509Core ZeX509API)
if(ZE_TESTS)
  target_include_directories(services_update_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
