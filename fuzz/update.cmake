# Decoders of outside bytes of the update: the update registry's file list and the
# authentication challenges of the downloader.
if(TARGET zeservices)
  ze_add_fuzzer(fuzz_update_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_registry.cpp
    LIBS zeservices ZeX509Core ZeX509API)
endif()
