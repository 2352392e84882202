# Decoders of outside time-stamp and OCSP responses: everything read from them,
# and the signature check against a fixed certificate.
ze_add_fuzzer(fuzz_tsp_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tsp_response.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:tsp)
ze_add_fuzzer(fuzz_ocsp_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ocsp_response.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:ocsp)
