# Crypto-parameter templates.
target_sources(ZeX509Core_containers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/p12Template.cpp)
ze_add_gtest(core_p12_template_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/p12Template_test.cpp
             LIBS ${ZE_CORE_TEST_LIBS})
