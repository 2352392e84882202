# Decoders of outside bytes in the engine's ciphers: the ASN.1 parameters of
# GOST 28147 CFB and of DSTU 7624 256-CBC, as PBES2 and CMS carry them.
ze_add_fuzzer(fuzz_engine_cipher_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_cipher_params_fuzz.cpp
  LIBS ze_engine_algos)
