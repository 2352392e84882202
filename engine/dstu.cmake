# DSTU 4145 keys, signatures and key agreement of the engine.
target_sources(ZeEngine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/dstu4145_engine.cpp)
