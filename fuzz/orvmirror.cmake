# The state file of orvmirror.
orv_fuzz_target(state_file_fuzz SOURCES state_file_fuzz.cpp LIBS orv_mirror)
