# Registration-centre configuration, server status texts, the system descriptor with its
# objects file, and the HSM token list.
target_sources(zeinfra PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/status/CAServerStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysdesc/SystemDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hsm/HSMTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/caconfig/CAConfig.cpp)
target_link_libraries(zeinfra PUBLIC p11vault)

foreach(t status/CAServerStatus sysdesc/SystemDescriptor hsm/HSMTokens caconfig/CAConfig)
  get_filename_component(_n ${t} NAME)
  string(TOLOWER ${_n} _n)
  ze_add_gtest(infra_${_n}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS zeinfra ZeX509Core ZeX509API)
  if(TARGET infra_${_n}_test)
    target_include_directories(infra_${_n}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rctest
      ${CMAKE_SOURCE_DIR}/p11vault/test)
  endif()
endforeach()
