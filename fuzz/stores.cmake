# The viewer's settings stores over a settings section from outside.
if(TARGET zeinfra)
  ze_add_fuzzer(fuzz_infra_stores SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_infra_stores.cpp
    LIBS zeinfra ZeX509Core ZeX509API)
endif()
