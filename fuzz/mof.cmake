orv_fuzz_target(mof_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mof_fuzz.cpp LIBS orv_mirror)
