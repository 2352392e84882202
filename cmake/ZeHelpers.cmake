# ze_add_gtest(NAME SOURCES src... LIBS lib... [ENV VAR=value...])
# One test executable per unit; each GoogleTest case becomes a CTest test.
function(ze_add_gtest name)
  if(NOT ZE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    ZE_BIN_DIR="${ZE_BIN_DIR}")
  # The test environment goes through `cmake -E env` as the launcher: the
  # ENVIRONMENT test property of gtest_discover_tests keeps only its first entry.
  if(T_ENV)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endfunction()

# ze_add_fuzzer(NAME SOURCES src... LIBS lib...)
# A libFuzzer target, built only in the fuzzing configuration into <build>/fuzz/.
function(ze_add_fuzzer name)
  if(NOT ZE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY ZE_FUZZERS ${name})
endfunction()

# ze_add_benchmark(NAME SOURCES src... LIBS lib...)
function(ze_add_benchmark name)
  if(NOT ZE_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE ZE_BIN_DIR="${ZE_BIN_DIR}")
endfunction()
