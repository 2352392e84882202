# Decoders of outside bytes in the viewer's configuration: the objects file beside the system
# descriptor, the text of the HSM token list and the registration centre's settings file.
if(TARGET zeinfra)
  foreach(target objects hsm_list caconfig)
    ze_add_fuzzer(fuzz_infra_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_infra_${target}.cpp
      LIBS zeinfra ZeX509Core ZeX509API)
  endforeach()
endif()
