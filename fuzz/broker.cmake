# The lab broker's parsers of outside input: registration files, and HTTP
# request heads with their Basic login.
set(ORV_BROKER_DIR ${CMAKE_SOURCE_DIR}/lab/broker)
orv_fuzz_target(broker_regfile_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broker_regfile_fuzz.cpp ${ORV_BROKER_DIR}/regfile.cpp LIBS orv_text)
orv_fuzz_target(broker_http_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broker_http_fuzz.cpp ${ORV_BROKER_DIR}/http.cpp LIBS orv_text)
foreach(t broker_regfile_fuzz broker_http_fuzz)
  target_include_directories(${t} PRIVATE ${ORV_BROKER_DIR})
endforeach()
