# Decoders of outside requests and profile files.
ze_add_fuzzer(fuzz_x509_req SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_req.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:req)
ze_add_fuzzer(fuzz_profiles_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_profiles_xml.cpp LIBS ZeX509Core ZeX509API)
