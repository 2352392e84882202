# Sample crypto-parameter templates, made at build time through the template
# functions by a small program of the build, and installed with the data.
add_executable(zex_make_sample_templates ${CMAKE_CURRENT_LIST_DIR}/make_sample_templates.cpp)
target_link_libraries(zex_make_sample_templates PRIVATE ZeX509API ZeX509Core)
set_target_properties(zex_make_sample_templates PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
if(TARGET ZeEngine)
  add_dependencies(zex_make_sample_templates ZeEngine)
endif()

set(ZE_SAMPLE_TEMPLATES_DIR ${CMAKE_BINARY_DIR}/share/templates)
set(_ze_templates
  ${ZE_SAMPLE_TEMPLATES_DIR}/dstu4145-m257-gost34311.pft
  ${ZE_SAMPLE_TEMPLATES_DIR}/dstu4145-m431-dstu7564.pft
  ${ZE_SAMPLE_TEMPLATES_DIR}/ecdsa-p256.pft)
# Under the sanitizers the maker's leak report would fail the build: the
# templates are data, not a test.
add_custom_command(OUTPUT ${_ze_templates}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZE_SAMPLE_TEMPLATES_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ZEX_REGISTRY_FILE=${CMAKE_BINARY_DIR}/tools/registry PUBLIC=${CMAKE_BINARY_DIR}/tools ALLUSERSPROFILE=${CMAKE_BINARY_DIR}/tools
          $<TARGET_FILE:zex_make_sample_templates> ${ZE_SAMPLE_TEMPLATES_DIR}
  DEPENDS zex_make_sample_templates
  COMMENT "Making the sample crypto-parameter templates")
add_custom_target(zex_sample_templates ALL DEPENDS ${_ze_templates})
install(FILES ${_ze_templates} DESTINATION ${CMAKE_INSTALL_DATADIR}/zex509/templates COMPONENT runtime)
