# Decoders of the registration service's replies: JSON bodies (with the objects
# and chains they carry) and the PKCS#7 replies of the byte-level record.
if(TARGET zeservices)
  ze_add_fuzzer(fuzz_jcmp_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jcmp_replies.cpp
    LIBS zeservices ZeX509Core ZeX509API)
  ze_add_fuzzer(fuzz_jcmp_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jcmp_record.cpp
    LIBS zeservices ZeX509Core ZeX509API)
endif()
