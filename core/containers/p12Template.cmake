# Crypto-parameter templates.
target_sources(ZeX509Core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/p12Template.cpp)
