# The complex descriptor: its parser, and its reassembly from the controller's chunks.
orv_fuzz_target(complex_descriptor_fuzz SOURCES complex_descriptor_fuzz.cpp LIBS orv_common)
orv_fuzz_target(complex_reassembly_fuzz SOURCES complex_reassembly_fuzz.cpp LIBS orv_common)
