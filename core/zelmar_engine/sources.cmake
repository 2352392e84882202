# National-algorithm glue: start-up and engine binding, GOST 28147 cipher and
# MAC, digests and hash-then-sign, the built-in keys.
target_sources(ZeX509Core_keys PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zelmar_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gost28147_mac.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gost28147_cipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp)

ze_add_gtest(core_gost28147_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gost28147_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_digest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
ze_add_gtest(core_shared_state_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_state_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
# Own program: it replaces operator delete to look into freed blocks.
ze_add_gtest(core_secret_wipe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_wipe_test.cpp LIBS ${ZE_CORE_TEST_LIBS})
if(ZE_TESTS)
  # Runs the core in folders with and without the engine.
  add_executable(core_engine_probe ${CMAKE_CURRENT_LIST_DIR}/engine_probe.cpp)
  target_link_libraries(core_engine_probe PRIVATE ${ZE_CORE_TEST_LIBS})
  set_target_properties(core_engine_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
ze_add_gtest(core_zelmar_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelmar_engine_test.cpp
  LIBS ${ZE_CORE_TEST_LIBS})
if(ZE_TESTS)
  target_compile_definitions(core_zelmar_engine_test PRIVATE ZE_ENGINE_PROBE="$<TARGET_FILE:core_engine_probe>")
  add_dependencies(core_zelmar_engine_test core_engine_probe ZeEngine)
endif()

# Other families of this folder bring their own fragment <family>.cmake here.
file(GLOB _zelmar_engine_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM _zelmar_engine_fragments ${CMAKE_CURRENT_LIST_FILE})
foreach(f ${_zelmar_engine_fragments})
  include(${f})
endforeach()
