# Object bytes handed to the exported interface: views, flat records, rights
# and extensions of any object kind.
ze_add_fuzzer(fuzz_api_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_api_objects.cpp LIBS ZeX509Core ZeX509API)
