# Registration database: the process-wide CRL cache that answers revocation
# questions from the CRLs kept in the database.
target_sources(ZeX509API_crlcache PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXCrlCache.cpp)

ze_add_gtest(api_crlcache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXCrlCache_test.cpp
  LIBS ${ZE_API_TEST_LIBS} ${CMAKE_DL_LIBS})
if(TARGET api_crlcache_test)
  add_dependencies(api_crlcache_test zex_test_dbplugin)
  target_include_directories(api_crlcache_test PRIVATE ${CMAKE_SOURCE_DIR}/api/dbapi ${CMAKE_SOURCE_DIR}/core/x509)
  target_compile_definitions(api_crlcache_test PRIVATE ZE_TEST_DB_PLUGIN="$<TARGET_FILE:zex_test_dbplugin>")
endif()
