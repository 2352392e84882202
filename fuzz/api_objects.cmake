# Object bytes handed to the exported interface: views, flat records, rights
# and extensions of any object kind.
ze_add_fuzzer(fuzz_api_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_api_objects.cpp LIBS ZeX509Core ZeX509API
  # The first byte picks the kind: 0 certificate, 1 request, 2 PKCS#7, 3 CRL, 11 chain, 13 OCSP, 15 TSP.
  SEEDS hex:00:${ZE_FUZZ_SAMPLES}/testpki-root.cer hex:00:${ZE_FUZZ_SAMPLES}/testpki-userfiz.cer hex:00:gen:cert
        hex:01:gen:req hex:02:gen:cms hex:03:${ZE_FUZZ_SAMPLES}/testpki-full.crl hex:03:gen:crl
        hex:0b:gen:p7certs hex:0d:gen:ocsp hex:0f:gen:tsp)
