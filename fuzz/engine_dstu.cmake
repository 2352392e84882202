# DSTU 4145 decoders of outside bytes: key parameters, public and private keys, signatures.
ze_add_fuzzer(fuzz_dstu4145_params SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_params_fuzz.cpp LIBS ze_engine_algos
  SEEDS gen:dstu_params)
ze_add_fuzzer(fuzz_dstu4145_keys SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_keys_fuzz.cpp LIBS ze_engine_algos
  SEEDS hex:06:gen:dstu_public hex:86:gen:dstu_public hex:06:gen:dstu_signature)
