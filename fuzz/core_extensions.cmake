# Decoders of extension values: the system's own extensions, QC statements and
# the standard extensions it prints itself.
ze_add_fuzzer(fuzz_own_extensions SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_own_extensions.cpp LIBS ZeX509Core ZeX509API
  SEEDS gen:ext)
