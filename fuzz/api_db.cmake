# Decoders of the registration database: filters from XML and lines, and the
# flat record handed in through the exported interface.
ze_add_fuzzer(fuzz_db_filter SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_db_filter.cpp LIBS ZeX509Core ZeX509API)
ze_add_fuzzer(fuzz_db_flat_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_db_flat_record.cpp LIBS ZeX509Core ZeX509API)
# What the exported database functions take in: flat records, date bounds, key
# identifiers, and the plug-in's answers (selected ids, object images).
ze_add_fuzzer(fuzz_db_exported_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_db_exported_calls.cpp
  LIBS ZeX509Core ZeX509API)
