# DSTU 4145 keys, signatures and key agreement of the engine.
target_sources(ze_engine_algos PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_curves.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_field.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_ladder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_codec.cpp)
target_sources(ZeEngine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_engine.cpp)

ze_add_gtest(engine_dstu4145_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_field_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_field_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_ladder_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_ladder_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_codec_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_codec_test.cpp LIBS ze_engine_algos)
ze_add_gtest(engine_dstu4145_engine_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_engine_test.cpp
  LIBS ze_engine_algos OpenSSL::Crypto)
if(TARGET engine_dstu4145_engine_test)
  add_dependencies(engine_dstu4145_engine_test ZeEngine)
  # Its command-line test runs the uninstrumented `openssl`, which must
  # preload the sanitizer runtime before it can load a sanitized engine.
  if(ZE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _ze_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(engine_dstu4145_engine_test PRIVATE ZE_ASAN_RUNTIME="${_ze_asan}")
  endif()
endif()
# Own process: it routes OpenSSL's allocator through hooks before first use.
ze_add_gtest(engine_secret_wipe_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/secret_wipe_test.cpp
  LIBS ze_common OpenSSL::Crypto)
if(TARGET engine_secret_wipe_test)
  add_dependencies(engine_secret_wipe_test ZeEngine)
  target_include_directories(engine_secret_wipe_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# The ladder under valgrind's memcheck with a secret scalar marked undefined.
# Built without the sanitizers (valgrind cannot run their runtime); skipped
# (exit 77) where valgrind or its headers are missing.
if(ZE_TESTS)
  include(CheckIncludeFileCXX)
  check_include_file_cxx(valgrind/memcheck.h ZE_HAVE_MEMCHECK_H)
  find_program(ZE_VALGRIND valgrind)
  add_executable(engine_dstu4145_ct_check
    ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_ct_check.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_field.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_ladder.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_curves.cpp)
  target_link_libraries(engine_dstu4145_ct_check PRIVATE OpenSSL::Crypto)
  target_compile_options(engine_dstu4145_ct_check PRIVATE -fno-sanitize=all)
  target_link_options(engine_dstu4145_ct_check PRIVATE -fno-sanitize=all)
  target_compile_definitions(engine_dstu4145_ct_check PRIVATE ZE_HAVE_MEMCHECK_H=$<BOOL:${ZE_HAVE_MEMCHECK_H}>)
  set_target_properties(engine_dstu4145_ct_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ZE_VALGRIND AND ZE_HAVE_MEMCHECK_H)
    set(_ze_ct_run ${ZE_VALGRIND} --quiet --error-exitcode=1 --track-origins=yes)
  else()
    set(_ze_ct_run)
  endif()
  add_test(NAME engine_dstu4145_ladder_constant_time COMMAND ${_ze_ct_run} $<TARGET_FILE:engine_dstu4145_ct_check>)
  # The check must see a branch on the scalar when one is there.
  add_test(NAME engine_dstu4145_ladder_constant_time_sees_leak
    COMMAND ${_ze_ct_run} $<TARGET_FILE:engine_dstu4145_ct_check> leak)
  set_tests_properties(engine_dstu4145_ladder_constant_time PROPERTIES SKIP_RETURN_CODE 77 LABELS valgrind)
  set_tests_properties(engine_dstu4145_ladder_constant_time_sees_leak PROPERTIES SKIP_RETURN_CODE 77 WILL_FAIL TRUE
    LABELS valgrind)
endif()
