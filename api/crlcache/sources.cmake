# Registration database: the process-wide CRL cache that answers revocation
# questions from the CRLs kept in the database.
target_sources(ZeX509API PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXCrlCache.cpp)
