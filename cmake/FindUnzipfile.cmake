# The archive library libunzipfile.so (Minizip), a platform interface of the provider:
# the host provides it, its declaration is provider/platform/unzipfile.h. Defines the
# target Unzipfile::Unzipfile. A build with the lab has it from lab/unzip already (that
# target is used as it is); otherwise the library is looked up in UNZIPFILE_LIBRARY, in
# ORV_HOST_LIBDIR and in the system's library directories.
set(_unzipfile_header_dir ${CMAKE_CURRENT_LIST_DIR}/../provider/platform)
if(TARGET Unzipfile::Unzipfile)
  set(Unzipfile_FOUND TRUE)
  return()
endif()
find_library(UNZIPFILE_LIBRARY NAMES unzipfile HINTS ${ORV_HOST_LIBDIR}
  DOC "libunzipfile.so of the host (Minizip)")
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Unzipfile REQUIRED_VARS UNZIPFILE_LIBRARY)
if(Unzipfile_FOUND)
  add_library(Unzipfile::Unzipfile SHARED IMPORTED)
  set_target_properties(Unzipfile::Unzipfile PROPERTIES IMPORTED_LOCATION ${UNZIPFILE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${_unzipfile_header_dir})
endif()
