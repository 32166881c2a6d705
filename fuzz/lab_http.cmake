# The lab's HTTP codec, the parser of the requests the broker and orvsim's CIM-XML service
# take: request heads, their body length and Basic logins.
orv_fuzz_target(lab_http_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lab_http_fuzz.cpp ${CMAKE_SOURCE_DIR}/lab/http/http_codec.cpp
  LIBS orv_text)
target_include_directories(lab_http_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/lab/http)
