# Key media and devices: device kinds by device path, media descriptors, PIN and
# password callbacks.
target_sources(ZeX509API_devices PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZeXPassPrompt.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ZeXDevices.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};ZE_VERSION_MINOR=${PROJECT_VERSION_MINOR};ZE_VERSION_PATCH=0;ZE_VERSION_TWEAK=0")

if(ZE_TESTS)
  # A device library without "_createDevice", and one that offers only that.
  add_library(zex_test_nodevice MODULE ${CMAKE_CURRENT_LIST_DIR}/test_device_lib.cpp)
  target_compile_definitions(zex_test_nodevice PRIVATE ZE_TEST_NO_CREATE)
  add_library(zex_test_device MODULE ${CMAKE_CURRENT_LIST_DIR}/test_device_lib.cpp)
  target_link_libraries(zex_test_device PRIVATE ZeX509API)
endif()
ze_add_gtest(api_devices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZeXDevices_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ZeXPassPrompt_test.cpp
  LIBS ${ZE_API_TEST_LIBS} util)
if(TARGET api_devices_test)
  add_dependencies(api_devices_test p11vault zex_test_nodevice zex_test_device)
  target_include_directories(api_devices_test PRIVATE ${CMAKE_SOURCE_DIR}/p11vault/test)
  target_compile_definitions(api_devices_test PRIVATE
    ZE_TEST_NODEVICE_LIB="$<TARGET_FILE:zex_test_nodevice>"
    ZE_TEST_DEVICE_LIB="$<TARGET_FILE:zex_test_device>")
endif()
