# SLP: the wire parsers (replies and requests) and the discovery's attribute parsing.
orv_fuzz_target(slp_reply_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/slp_reply_fuzz.cpp LIBS orv_slp)
orv_fuzz_target(slp_attr_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/slp_attr_fuzz.cpp LIBS orv_common)
