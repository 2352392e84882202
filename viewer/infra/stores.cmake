# Settings stores, form translation, stored component state and the common dialogs.
target_sources(zeinfra PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stores/ConfigStores.cpp
)

if(ZE_TESTS)
  ze_add_gtest(infra_config_stores_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stores/config_stores_test.cpp
    LIBS zeinfra)
endif()
