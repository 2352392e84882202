# Decoders of outside certificates: one DER certificate with everything read
# from it (status, flags, view), and a PKCS#7 bundle walked as a chain.
ze_add_fuzzer(fuzz_x509_cert SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_cert.cpp LIBS ZeX509Core ZeX509API
  SEEDS ${ZE_FUZZ_SAMPLES}/testpki-root.cer ${ZE_FUZZ_SAMPLES}/testpki-userfiz.cer
        ${ZE_FUZZ_SAMPLES}/jkurwa-self-signed-m257.cer gen:cert)
ze_add_fuzzer(fuzz_x509_bundle SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_bundle.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:p7certs gen:cms)
