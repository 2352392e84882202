# The request-parameter maker: new keys and their requests from a profile and
# a parameter string.
target_sources(ZeX509API PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZeXReqParamMaker.cpp)
