# The core's load entry: the top floor, over every folder of the core.
target_sources(ZeX509Core_startup PRIVATE ${CMAKE_CURRENT_LIST_DIR}/core_entry.cpp)
