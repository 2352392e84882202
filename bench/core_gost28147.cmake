# Speed of the core's GOST 28147 MAC (own loop) and of ECB through the engine.
ze_add_benchmark(bench_core_gost28147 SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_gost28147_bench.cpp
  LIBS ZeX509Core ZeX509API)
