# Texts the database plug-in reads from outside: the connection string (from a
# configuration) and a filter's SQL tail before it joins a statement.
ze_add_fuzzer(fuzz_db_plugin_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_db_plugin_text.cpp ${CMAKE_SOURCE_DIR}/dbplugin/db_text.cpp
  LIBS OpenSSL::Crypto)
if(TARGET fuzz_db_plugin_text)
  target_include_directories(fuzz_db_plugin_text PRIVATE ${CMAKE_SOURCE_DIR}/dbplugin ${CMAKE_SOURCE_DIR}/core/include)
endif()
