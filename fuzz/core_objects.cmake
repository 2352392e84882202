# Decoders of outside bytes in the object tree's foundation: DER values and
# objects of the class tree (read, printed, written back), and key-record
# streams of every record kind.
ze_add_fuzzer(fuzz_asn1_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_asn1_values.cpp
  LIBS ZeX509Core ZeX509API)
ze_add_fuzzer(fuzz_key_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_key_records.cpp
  LIBS ZeX509Core ZeX509API)
