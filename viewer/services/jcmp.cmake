# Registration-service clients: the JSON client, the byte-level record codec and
# the container-level client, over libcurl.
find_package(CURL REQUIRED)
target_sources(zeservices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/jcmp/ZeX509jCMPClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jcmp/ZeX509jCMPRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jcmp/ZeX509jCMP_CtxClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jcmp/dav_cmp_lib.cpp)
target_link_libraries(zeservices PRIVATE CURL::libcurl)

if(ZE_TESTS)
  ze_add_gtest(jcmp_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/jcmp/tests/dav_cmp_lib_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/jcmp/tests/jcmp_client_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/jcmp/tests/jcmp_ctx_client_test.cpp
    LIBS zeservices zeservices_http_peer zeservices_reg_peer zex_reg_testkit ZeX509API ZeX509Core)
  if(TARGET jcmp_test)
    target_include_directories(jcmp_test PRIVATE ${CMAKE_SOURCE_DIR}/api/regapi)
  endif()
  if(TARGET jcmp_test AND TARGET ZeEngine)
    add_dependencies(jcmp_test ZeEngine)
  endif()
endif()
