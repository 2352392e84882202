# The table of object kinds, below the ASN.1 values that name their objects by
# it (the factory of objects by kind is with the object base in x509).
target_sources(ZeX509Core_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXKindTable.cpp)
