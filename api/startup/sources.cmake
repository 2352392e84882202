# Load entry of the API library and the services it lends the core.
target_sources(ZeX509API PRIVATE ${CMAKE_CURRENT_LIST_DIR}/api_entry.cpp ${CMAKE_CURRENT_LIST_DIR}/ext_links.cpp)
