# The CIM-XML decoders (answers for the client, requests for the lab servers).
orv_fuzz_target(cimxml_response_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/cimxml_response_fuzz.cpp LIBS orv_cimc)
