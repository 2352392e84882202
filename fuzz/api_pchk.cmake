# Decoders of outside texts of the parameter checker: JSON descriptions and
# parameter strings.
ze_add_fuzzer(fuzz_param_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_param_check.cpp LIBS ZeX509Core ZeX509API)
