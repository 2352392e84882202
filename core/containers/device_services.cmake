# What the key containers ask of the device layer above them (filled in by the
# API library at its start-up), and the base behaviour of the media's storage
# objects that device libraries derive from.
target_sources(ZeX509Core_containers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXDeviceServices.cpp
               ${CMAKE_CURRENT_LIST_DIR}/ZeXDevStorage.cpp)
