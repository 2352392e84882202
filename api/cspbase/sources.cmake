# Identity of the objects behind container handles, and the look-up of a
# container handle's service object.
set(ZE_CNT_HANDLE_MASK "0x6B2D94E3" CACHE STRING "Mask of the container handles of the exported interface")
target_sources(ZeX509API_csp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXBasicCSP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXCntHandles.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ZeXBasicCSP.cpp
  PROPERTIES COMPILE_DEFINITIONS "ZEX_CNT_HANDLE_MASK=${ZE_CNT_HANDLE_MASK}u")
ze_add_gtest(api_cspbase_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXBasicCSP_test.cpp LIBS ${ZE_API_TEST_LIBS})
