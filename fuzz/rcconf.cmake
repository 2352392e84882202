# Decoders of outside bytes in the viewer's configuration: the objects file beside the system
# descriptor and the text of the HSM token list.
if(TARGET zeinfra)
  ze_add_fuzzer(fuzz_infra_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_infra_objects.cpp
    LIBS zeinfra ZeX509Core ZeX509API)
  ze_add_fuzzer(fuzz_infra_hsm_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_infra_hsm_list.cpp
    LIBS zeinfra ZeX509Core ZeX509API)
endif()
