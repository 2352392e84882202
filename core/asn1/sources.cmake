# ASN.1 value wrappers: the root of the object tree, strings, integers, octet
# strings and times.
target_sources(ZeX509Core_asn1 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CAsn1Base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asn1int.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Asn1OctetString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asn1time.cpp)
ze_add_gtest(core_asn1_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/asn1_test.cpp LIBS ${ZE_CORE_TEST_LIBS}
  ENV "TZ=UTC")
