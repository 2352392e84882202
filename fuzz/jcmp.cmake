# Decoders of the registration service's replies: JSON bodies (with the objects
# and chains they carry) and the PKCS#7 replies of the byte-level record.
if(TARGET zeservices)
  ze_add_fuzzer(fuzz_jcmp_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jcmp_replies.cpp
    LIBS zeservices ZeX509Core ZeX509API SEEDS gen:jcmp)
  ze_add_fuzzer(fuzz_jcmp_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jcmp_record.cpp
    LIBS zeservices ZeX509Core ZeX509API SEEDS gen:record)
endif()
# Replies through the container-level client's checking path, on containers made at start.
if(ZE_FUZZ AND TARGET zeservices_reg_peer AND TARGET zex_reg_testkit)
  ze_add_fuzzer(fuzz_jcmp_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_jcmp_container.cpp
    LIBS zeservices zeservices_reg_peer zex_reg_testkit ZeX509Core ZeX509API)
  target_include_directories(fuzz_jcmp_container PRIVATE ${CMAKE_SOURCE_DIR}/api/regapi)
endif()
