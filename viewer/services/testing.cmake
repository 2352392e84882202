# The loopback HTTP peer that the service tests talk to.
if(ZE_TESTS OR ZE_FUZZ)
  add_library(zeservices_http_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/http_peer.cpp)
  target_include_directories(zeservices_http_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing)
  target_link_libraries(zeservices_http_peer PUBLIC Threads::Threads)
endif()

# The registration service that verifies and issues, over the loopback peer; its
# object helpers also serve the fuzz targets.
if((ZE_TESTS OR ZE_FUZZ) AND TARGET zeservices)
  add_library(zeservices_reg_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/reg_peer.cpp)
  target_include_directories(zeservices_reg_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing)
  target_link_libraries(zeservices_reg_peer PUBLIC zeservices_http_peer zeservices zex_reg_testkit ZeX509API ZeX509Core)
endif()
