# What a token gives back about its keys: the DER EC parameters and point that
# become a public key.
ze_add_fuzzer(fuzz_p11_token_key SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_p11_token_key.cpp LIBS p11vault ZeX509Core ZeX509API
  SEEDS gen:p11)
if(TARGET fuzz_p11_token_key)
  target_include_directories(fuzz_p11_token_key PRIVATE ${CMAKE_SOURCE_DIR}/p11vault/src ${P11KIT_INCLUDE_DIR})
endif()
# Certificates read from a token, ordered as the token's chain.
ze_add_fuzzer(fuzz_p11_token_certs SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_p11_token_certs.cpp LIBS p11vault ZeX509Core ZeX509API)
