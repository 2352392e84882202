# Digests, ciphers and random of the engine.
set(_ze_sym ${CMAKE_CURRENT_SOURCE_DIR})
target_sources(ze_engine_algos PRIVATE
  ${_ze_sym}/sbox.cpp
  ${_ze_sym}/kalyna_tables.cpp
  ${_ze_sym}/gost28147.cpp
  ${_ze_sym}/gost28147_simd.cpp
  ${_ze_sym}/gost34311.cpp
  ${_ze_sym}/kupyna.cpp
  ${_ze_sym}/kalyna.cpp
  ${_ze_sym}/cipher_params.cpp
  ${_ze_sym}/random.cpp)
target_sources(ZeEngine PRIVATE
  ${_ze_sym}/sym_engine.cpp
  ${_ze_sym}/digests_glue.cpp
  ${_ze_sym}/ciphers_glue.cpp)

# The arithmetic on its own.
ze_add_gtest(engine_sbox_test SOURCES ${_ze_sym}/sbox_test.cpp LIBS ze_engine_algos)
foreach(unit gost28147 gost34311 kupyna kalyna cipher_params)
  ze_add_gtest(engine_${unit}_test SOURCES ${_ze_sym}/${unit}_test.cpp LIBS ze_engine_algos)
endforeach()

# The engine as OpenSSL programs see it, loaded from ZeEngine.so.
if(ZE_TESTS)
  foreach(unit digests_glue ciphers_glue sym_engine)
    if(EXISTS ${_ze_sym}/${unit}_test.cpp)
      ze_add_gtest(engine_${unit}_test SOURCES ${_ze_sym}/${unit}_test.cpp LIBS ze_engine_algos)
      add_dependencies(engine_${unit}_test ZeEngine)
    endif()
  endforeach()
  ze_add_gtest(engine_bind_failure_test SOURCES ${_ze_sym}/bind_failure_test.cpp LIBS OpenSSL::Crypto)
  add_dependencies(engine_bind_failure_test ZeEngine)
  # The command-line test runs the uninstrumented `openssl`, which must
  # preload the sanitizer runtime before it can load a sanitized engine.
  if(ZE_SANITIZE AND TARGET engine_sym_engine_test)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(engine_sym_engine_test PRIVATE ZE_ASAN_RUNTIME="${_ze_asan}")
  endif()
endif()
