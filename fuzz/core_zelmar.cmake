# Decoders of outside bytes in the core's start-up layer and configuration macros.
ze_add_fuzzer(fuzz_core_signature_der SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_core_signature_der.cpp
  LIBS ZeX509Core ZeX509API
  SEEDS gen:spki gen:dstu_signature)
ze_add_fuzzer(fuzz_core_cfg_macro SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_core_cfg_macro.cpp
  LIBS ZeX509Core ZeX509API)
