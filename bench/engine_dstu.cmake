# DSTU 4145 signing and verification beside stock ECDSA on binary curves of the same size.
ze_add_benchmark(bench_engine_dstu SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_dstu_bench.cpp LIBS ze_engine_algos)
if(TARGET bench_engine_dstu)
  add_dependencies(bench_engine_dstu ZeEngine)
endif()
