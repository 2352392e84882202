# The test registration centre's reading of what holders send: JSON bodies of
# register and issue, request paths, and byte-level records.
if(ZE_FUZZ AND TARGET zecentre)
  ze_add_fuzzer(fuzz_centre_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_centre_requests.cpp
    LIBS zecentre zeservices zex_reg_testkit ZeX509Core ZeX509API SEEDS hex:00:gen:record)
  add_dependencies(fuzz_centre_requests ZeX509db)
endif()
