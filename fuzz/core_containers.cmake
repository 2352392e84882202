# Decoders of the key-container image: the whole image read with a fixed
# password, and its safe bags (keys, certificates, requests, storage keys).
ze_add_fuzzer(fuzz_p12_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_p12_image.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:p12)
ze_add_fuzzer(fuzz_p12_bags SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_p12_bags.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:bags)
# Decoder of crypto-parameter templates: the template structure and the ".pft" image.
ze_add_fuzzer(fuzz_p12_template SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_p12_template.cpp LIBS ZeX509Core ZeX509API)
