# The main window, the container work frame, the contents tree, and the program itself.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewCtxForm.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewCtxForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/ViewPrivatesFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/CtxListsViewFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace/CtxListsViewFrame.cpp
)

# The program lands in build/bin beside the libraries and the engine and finds them there.
add_executable(ZeX509_ZIVIziziz ${CMAKE_CURRENT_LIST_DIR}/program/main.cpp)
target_link_libraries(ZeX509_ZIVIziziz PRIVATE zeapp)
add_dependencies(ZeX509_ZIVIziziz ZeEngine)
set_target_properties(ZeX509_ZIVIziziz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZE_BIN_DIR}
  BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
if(TARGET ZeX509db)
  add_dependencies(ZeX509_ZIVIziziz ZeX509db)
endif()
