# Load entry of the API library.
target_sources(ZeX509API PRIVATE ${CMAKE_CURRENT_LIST_DIR}/api_entry.cpp)
