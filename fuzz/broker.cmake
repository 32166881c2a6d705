# The lab broker's parser of outside input: registration files (its HTTP requests go through
# the lab's HTTP codec, lab_http.cmake).
set(ORV_BROKER_DIR ${CMAKE_SOURCE_DIR}/lab/broker)
orv_fuzz_target(broker_regfile_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broker_regfile_fuzz.cpp ${ORV_BROKER_DIR}/regfile.cpp LIBS orv_text)
target_include_directories(broker_regfile_fuzz PRIVATE ${ORV_BROKER_DIR})
