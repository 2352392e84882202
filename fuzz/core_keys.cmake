# Decoders of the core's key parameters and names: DSTU 4145 parameter DER
# (alone and inside an algorithm identifier), GOST 28147 storage keys, and
# distinguished names with their text and HTML forms.
ze_add_fuzzer(fuzz_dstu_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dstu_params.cpp
  LIBS ZeX509Core ZeX509API
  SEEDS ${ZE_FUZZ_SAMPLES}/testpki-root.cer ${ZE_FUZZ_SAMPLES}/testpki-userfiz.cer
        ${ZE_FUZZ_SAMPLES}/jkurwa-self-signed-m257.cer gen:cert gen:dstu_params)
ze_add_fuzzer(fuzz_x509_name SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_name.cpp
  LIBS ZeX509Core ZeX509API
  SEEDS ${ZE_FUZZ_SAMPLES}/testpki-root.cer ${ZE_FUZZ_SAMPLES}/testpki-userfiz.cer
        ${ZE_FUZZ_SAMPLES}/jkurwa-self-signed-m257.cer gen:cert)
