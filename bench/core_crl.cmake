# A CRL of 200,000 entries: loading it with its revocation map beside OpenSSL's
# own decode, and a million look-ups in the map beside X509_CRL_get0_by_serial.
ze_add_benchmark(bench_core_crl SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_crl_bench.cpp
  LIBS ZeX509Core ZeX509API)
