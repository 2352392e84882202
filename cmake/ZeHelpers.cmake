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

# ze_add_fuzzer(NAME SOURCES src... LIBS lib... [SEEDS item...])
# A libFuzzer target, built only in the fuzzing configuration into <build>/fuzz/.
# The engine is built with every target: the core loads it from its own folder,
# and a target that has the core but no engine stops at start (fuzz_engine_check.cpp).
# SEEDS name the target's starting inputs, gathered into <build>/fuzz-seeds/NAME
# by scripts/fuzz_seeds.sh: a file or folder where it stands, "gen:KIND" for the
# files the script makes with stock openssl, either one behind "hex:XX:" to put
# the byte XX before each input. fuzz/seeds/NAME/ in the tree is always taken.
function(ze_add_fuzzer name)
  if(NOT ZE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_engine_check.cpp)
  target_link_libraries(${name} PRIVATE ${F_LIBS} ${CMAKE_DL_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE ZE_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(TARGET ZeEngine)
    add_dependencies(${name} ZeEngine)
  endif()
  list(JOIN F_SEEDS "\n" _seeds)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/seeds.d/${name}.list "${_seeds}\n")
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

# A floor of a shared library: an object library linked into <library> whose
# include folder (in the build tree) holds links to the floor's own headers and
# sees those of the floors it stands on only, so an include of another floor's
# header fails to compile there. Headers are looked up under <dir>/zex for each
# of HEADER_DIRS in turn; LINKS and INCLUDES are what every floor of the
# library uses.
#   ze_library_floor(<library> <name> HEADER_DIRS <dir>... [LINKS <target>...]
#                    [INCLUDES <dir>...] [HEADERS <header>...] [BELOW <floor>...])
function(ze_library_floor library name)
  cmake_parse_arguments(ARG "" "" "HEADER_DIRS;LINKS;INCLUDES;HEADERS;BELOW" ${ARGN})
  set(_inc ${CMAKE_CURRENT_BINARY_DIR}/floors/${name})
  file(REMOVE_RECURSE ${_inc})
  file(MAKE_DIRECTORY ${_inc}/zex)
  foreach(h ${ARG_HEADERS})
    set(_src "")
    foreach(d ${ARG_HEADER_DIRS})
      if(NOT _src AND EXISTS ${d}/zex/${h})
        set(_src ${d}/zex/${h})
      endif()
    endforeach()
    if(NOT _src)
      message(FATAL_ERROR "${library} floor ${name}: no header ${h}")
    endif()
    get_filename_component(_dir ${_inc}/zex/${h} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${_src} ${_inc}/zex/${h} SYMBOLIC)
  endforeach()
  add_library(${library}_${name} OBJECT)
  set_target_properties(${library}_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${library}_${name} PUBLIC ${_inc} ${ARG_INCLUDES})
  target_link_libraries(${library}_${name} PUBLIC ${ARG_LINKS})
  if(TARGET zelrtl2)
    target_link_libraries(${library}_${name} PUBLIC zelrtl2)
  endif()
  foreach(b ${ARG_BELOW})
    target_link_libraries(${library}_${name} PUBLIC ${library}_${b})
  endforeach()
  target_link_libraries(${library} PRIVATE ${library}_${name})
endfunction()
