# orvlinkset's listing parsers (interfaces, switches, VMkernel interfaces).
orv_fuzz_target(linkset_listing_fuzz SOURCES linkset_listing_fuzz.cpp LIBS orv_linkset)
