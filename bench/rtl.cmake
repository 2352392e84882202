# Speed of the runtime library's hot text and checksum paths.
ze_add_benchmark(bench_rtl SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtl_bench.cpp LIBS zelrtl2)
