# Decoders of outside own envelopes: the envelope object with its tag data
# (status code, reject record, message header), the own message, and the
# request context a key container stores.
set(_seeds_nskz_envelope gen:cms gen:record)
set(_seeds_nskz_tag_data gen:record)
set(_seeds_req_ctx gen:req)
foreach(target nskz_envelope nskz_tag_data req_ctx)
  ze_add_fuzzer(fuzz_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp LIBS ZeX509Core ZeX509API
    SEEDS ${_seeds_${target}})
endforeach()
