# Parameter strings of the request-parameter maker.
ze_add_fuzzer(fuzz_req_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_req_params.cpp LIBS ZeX509Core ZeX509API)
