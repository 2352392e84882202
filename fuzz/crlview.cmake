# The about box's reader of the version mark in a library file from the program's folder.
if(TARGET zeapp)
  ze_add_fuzzer(fuzz_app_about_version SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_app_about_version.cpp
    LIBS zeapp)
endif()
