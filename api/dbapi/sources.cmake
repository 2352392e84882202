# Registration database: the binding to the database plug-in and the exported
# database functions.
target_sources(ZeX509API PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBCtx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXDBApi.cpp)
