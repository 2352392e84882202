# Saving and opening a national key container beside its key derivations.
ze_add_benchmark(bench_core_containers SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_containers_bench.cpp
  LIBS ZeX509Core ZeX509API)
