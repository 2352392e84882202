# Digests, ciphers and random of the engine.
target_sources(ze_engine_algos PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sbox.cpp)
target_sources(ZeEngine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sym_engine.cpp)

ze_add_gtest(engine_sbox_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sbox_test.cpp LIBS ze_engine_algos)
