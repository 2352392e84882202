# Speed of the engine's digests and ciphers through EVP, beside Debian's GOST
# engine and beside a straightforward Kupyna written from the standard.
ze_add_benchmark(engine_sym_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_sym_bench.cpp LIBS ze_engine_algos)
if(TARGET engine_sym_bench)
  add_dependencies(engine_sym_bench ZeEngine)
endif()
