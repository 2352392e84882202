# Decoders of outside bytes of the update: the update registry's file list and the
# authentication challenges of the downloader.
if(TARGET zeservices)
  ze_add_fuzzer(fuzz_update_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_registry.cpp
    LIBS zeservices ZeX509Core ZeX509API)
endif()
# The update registry through its checking path: the signature verified against the
# trusted signers, then the registry read (documents signed here with the test PKI root).
if(TARGET zeservices AND TARGET zex_reg_testkit)
  ze_add_fuzzer(fuzz_update_signed SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_signed.cpp
    LIBS zeservices zex_reg_testkit ZeX509Core ZeX509API)
endif()
