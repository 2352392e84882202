# Decoders of outside CRL bytes: a CRL read as an object and everything asked
# of it (entries, reasons, map, views), the cache image's stream form, and the
# readable dump written from an outside CRL.
set(_crl_seeds ${ZE_FUZZ_SAMPLES}/testpki-full.crl ${ZE_FUZZ_SAMPLES}/testpki-delta.crl gen:crl)
foreach(target crl_object crl_cache_stream crl_dump)
  ze_add_fuzzer(fuzz_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp LIBS ZeX509Core ZeX509API
    SEEDS ${_crl_seeds})
endforeach()
