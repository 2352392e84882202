# Speed of the object tree's hot paths: 64-bit keys of serial numbers (every
# revoked entry of a CRL map goes through one), mixed-list lookups, and the
# key-record stream.
ze_add_benchmark(bench_core_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_objects_bench.cpp
  LIBS ZeX509Core ZeX509API)
