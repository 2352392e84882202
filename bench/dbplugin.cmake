# The database plug-in on an SQLite file beside the raw SQLite statements:
# storing and reading 100,000 records, and a filtered enumeration; storing on
# PostgreSQL beside raw libpq when scripts/with_pg.sh runs it.
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)
ze_add_benchmark(bench_dbplugin SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbplugin_bench.cpp
  LIBS ZeX509Core ZeX509API SQLite::SQLite3 PostgreSQL::PostgreSQL ${CMAKE_DL_LIBS})
if(TARGET bench_dbplugin)
  add_dependencies(bench_dbplugin ZeX509db ZeEngine)
endif()
