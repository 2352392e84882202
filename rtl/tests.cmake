# One test executable per unit of the runtime library.
foreach(unit tcstring crc lists streams files datetime locks log messages translate password ini abort)
  ze_add_gtest(rtl_${unit}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/${unit}_test.cpp LIBS zelrtl2)
endforeach()

# The registry test reads back through a second process: this helper.
add_executable(rtl_reg_helper ${CMAKE_CURRENT_SOURCE_DIR}/src/registry_helper.cpp)
target_link_libraries(rtl_reg_helper PRIVATE zelrtl2)
set_target_properties(rtl_reg_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
ze_add_gtest(rtl_registry_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/registry_test.cpp LIBS zelrtl2)
if(TARGET rtl_registry_test)
  add_dependencies(rtl_registry_test rtl_reg_helper)
  target_compile_definitions(rtl_registry_test PRIVATE RTL_REG_HELPER="$<TARGET_FILE:rtl_reg_helper>")
endif()
