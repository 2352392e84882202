# Decoders of outside bytes in the runtime library: ini text, the registry store image,
# the translation file, and the hexadecimal / Base64 / entity texts of TCString.
foreach(target ini registry translations text)
  ze_add_fuzzer(fuzz_rtl_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtl_${target}.cpp LIBS zelrtl2)
endforeach()
