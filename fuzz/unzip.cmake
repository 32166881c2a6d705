# The lab's archive library over archive bytes (lab/unzip is added for the fuzz build).
orv_fuzz_target(unzip_fuzz SOURCES unzip_fuzz.cpp LIBS Unzipfile::Unzipfile)
