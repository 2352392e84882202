# DSTU 4145 keys, signatures and key agreement of the engine.
target_sources(ze_engine_algos PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_curves.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_field.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_codec.cpp)
target_sources(ZeEngine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_engine.cpp)

ze_add_gtest(engine_dstu4145_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_field_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_field_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_codec_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_codec_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_engine_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_engine_test.cpp
  LIBS ze_engine_algos OpenSSL::Crypto)
if(TARGET engine_dstu4145_engine_test)
  add_dependencies(engine_dstu4145_engine_test ZeEngine)
endif()
# Own process: it routes OpenSSL's allocator through hooks before first use.
ze_add_gtest(engine_secret_wipe_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/secret_wipe_test.cpp
  LIBS ze_common OpenSSL::Crypto)
if(TARGET engine_secret_wipe_test)
  add_dependencies(engine_secret_wipe_test ZeEngine)
  target_include_directories(engine_secret_wipe_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
