# Decoders of outside XML: the event parser and the configuration-file parser.
ze_add_fuzzer(fuzz_xml_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_parser.cpp
  LIBS ZeX509Core ZeX509API)
ze_add_fuzzer(fuzz_xml_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_config.cpp
  LIBS ZeX509Core ZeX509API)
ze_add_fuzzer(fuzz_entry_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_entry_lines.cpp
  LIBS ZeX509Core ZeX509API)
# Decoder of outside JSON: parameter descriptions of profiles.
ze_add_fuzzer(fuzz_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json.cpp LIBS ZeX509Core ZeX509API)
ze_add_fuzzer(fuzz_xml_signed SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_signed.cpp
  LIBS ZeX509Core ZeX509API)
