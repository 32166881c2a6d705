# The lab file transfer service's readers of outside input: its settings and scenario files,
# and the store names taken from request URIs.
set(ORV_FILETRANSFER_DIR ${CMAKE_SOURCE_DIR}/lab/vendors/filetransfer)
orv_fuzz_target(filetransfer_input_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filetransfer_input_fuzz.cpp ${ORV_FILETRANSFER_DIR}/config.cpp
          ${ORV_FILETRANSFER_DIR}/store.cpp ${CMAKE_SOURCE_DIR}/lab/scenario/scenario.cpp)
target_include_directories(filetransfer_input_fuzz PRIVATE ${ORV_FILETRANSFER_DIR}
  ${CMAKE_SOURCE_DIR}/lab/scenario)
target_link_libraries(filetransfer_input_fuzz PRIVATE orv_text)
