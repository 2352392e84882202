# Registration database: the binding to the database plug-in and the exported
# database functions.
target_sources(ZeX509API_dbapi PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBCtx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBApi.cpp)

if(ZE_TESTS)
  # In-memory plug-ins with steered answers: complete, without the optional
  # status-update entry, without the support entries.
  add_library(zex_test_dbplugin MODULE ${CMAKE_CURRENT_LIST_DIR}/test_db_plugin.cpp)
  target_link_libraries(zex_test_dbplugin PRIVATE ZeX509API)
  add_library(zex_test_dbplugin_nostatus MODULE ${CMAKE_CURRENT_LIST_DIR}/test_db_plugin.cpp)
  target_compile_definitions(zex_test_dbplugin_nostatus PRIVATE ZE_TEST_NO_STATUS_UPDATE)
  target_link_libraries(zex_test_dbplugin_nostatus PRIVATE ZeX509API)
  add_library(zex_test_dbplugin_nosupport MODULE ${CMAKE_CURRENT_LIST_DIR}/test_db_plugin.cpp)
  target_compile_definitions(zex_test_dbplugin_nosupport PRIVATE ZE_TEST_NO_SUPPORT)
  target_link_libraries(zex_test_dbplugin_nosupport PRIVATE ZeX509API)
endif()
ze_add_gtest(api_dbapi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXDBApi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXDBApi_c_test.c
  LIBS ${ZE_API_TEST_LIBS} ${CMAKE_DL_LIBS})
ze_add_gtest(api_dbapi_variants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXDBPluginVariants_test.cpp
  LIBS ${ZE_API_TEST_LIBS})
foreach(t api_dbapi_test api_dbapi_variants_test)
  if(TARGET ${t})
    add_dependencies(${t} zex_test_dbplugin zex_test_dbplugin_nostatus zex_test_dbplugin_nosupport)
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/core/x509)
    target_compile_definitions(${t} PRIVATE
      ZE_TEST_DB_PLUGIN="$<TARGET_FILE:zex_test_dbplugin>"
      ZE_TEST_DB_PLUGIN_NOSTATUS="$<TARGET_FILE:zex_test_dbplugin_nostatus>"
      ZE_TEST_DB_PLUGIN_NOSUPPORT="$<TARGET_FILE:zex_test_dbplugin_nosupport>")
  endif()
endforeach()

# The exported functions over the real plug-in, on SQLite and, when the test
# scripts started one (ZE_TEST_PGHOST), on a PostgreSQL server.
if(ZE_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/dbplugin/CMakeLists.txt)
  find_package(PostgreSQL REQUIRED)
  ze_add_gtest(api_dbapi_plugin_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXDBRealPlugin_test.cpp
    LIBS ${ZE_API_TEST_LIBS} PostgreSQL::PostgreSQL)
  add_dependencies(api_dbapi_plugin_test ZeX509db)
  if(TARGET ZeEngine)
    add_dependencies(api_dbapi_plugin_test ZeEngine)
  endif()
  target_include_directories(api_dbapi_plugin_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/core/x509)
endif()
