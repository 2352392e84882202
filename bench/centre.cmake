# The test registration centre: requests per second over an SQLite file and,
# under scripts/with_pg.sh, over PostgreSQL (skipped without a server).
if(ZE_BENCH AND TARGET zecentre)
  find_package(PostgreSQL REQUIRED)
  ze_add_benchmark(bench_centre SOURCES ${CMAKE_CURRENT_LIST_DIR}/centre_bench.cpp
    LIBS zecentre zex_reg_testkit ZeX509API ZeX509Core PostgreSQL::PostgreSQL)
  add_dependencies(bench_centre ZeX509db ZeEngine)
endif()
