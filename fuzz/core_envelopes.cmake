# Decoders of outside own envelopes: the envelope object with its tag data
# (status code, reject record, message header) and the own message.
foreach(target nskz_envelope nskz_tag_data)
  ze_add_fuzzer(fuzz_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp LIBS ZeX509Core ZeX509API)
endforeach()
