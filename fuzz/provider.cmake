# The provider's parsers of outside input: the InstallFromURI list and the status file
# read back for the job library.
orv_fuzz_target(provider_uri_fuzz SOURCES provider_uri_fuzz.cpp LIBS dravinstaller_core)
orv_fuzz_target(provider_status_fuzz SOURCES provider_status_fuzz.cpp LIBS dravinstaller_core)
# The package descriptor and the payload list of an extracted update.
orv_fuzz_target(provider_descriptor_fuzz SOURCES provider_descriptor_fuzz.cpp LIBS dravinstaller_core)
orv_fuzz_target(provider_payload_fuzz SOURCES provider_payload_fuzz.cpp LIBS dravinstaller_core)
# The firmware adapter's reading of a controller job status.
orv_fuzz_target(provider_esw_jobstatus_fuzz SOURCES provider_esw_jobstatus_fuzz.cpp
  LIBS dravinstaller_core)
