# The packages (cpack in the build directory): a tarball and a .deb of the product and,
# separately, of the lab.
#   product (package "orv"): the programs, the provider, its registration and MOF, orv.conf
#                            (a configuration file of the package) and the man pages
#   lab     (package "orv-lab"): the lab's archive and job libraries in the provider
#                            directory, its virtual controller and broker; for a trial
#                            machine without the host's platform
# The host's paths are absolute (ORV_HOST_*), so the packages are made with DESTDIR.
set(ORV_PACKAGE_MAINTAINER "ORV host integration team <orv-host@orv-host-integration.org>"
  CACHE STRING "The packages' Maintainer (and the changelog's signer): \"Name <address>\"")
set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VENDOR "ORV host integration")
# Each package's description starts with its own synopsis (below), so no common summary.
set(CPACK_PACKAGE_CONTACT "${ORV_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_SET_DESTDIR ON)
# Packages install the programs and man pages under /usr; the host paths are absolute.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
# A product-only build (no lab) makes the product's packages only.
set(CPACK_COMPONENTS_ALL product)
if(ORV_BUILD_LAB)
  list(APPEND CPACK_COMPONENTS_ALL lab)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PRODUCT_PACKAGE_NAME orv)
set(CPACK_DEBIAN_LAB_PACKAGE_NAME orv-lab)
set(CPACK_DEBIAN_LAB_PACKAGE_SECTION misc)
set(CPACK_ARCHIVE_PRODUCT_FILE_NAME orv-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_ARCHIVE_LAB_FILE_NAME orv-lab-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
# Depends: what dpkg-shlibdeps finds for the libraries the ELF files link, with versions.
# libunzipfile.so and libconcretejob.so are the host's own (or the lab package's): no
# package provides them, so the description names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ORV_HOST_LIBDIR})
# The first line is the synopsis; CPack indents the rest (a line starting with a blank
# stays as it is, an empty one separates paragraphs).
set(CPACK_DEBIAN_PRODUCT_DESCRIPTION "host tools and update provider for the server's management controller
For a hypervisor host with a CIM broker, on a server whose built-in management
controller (the ORV) is reached over IPMI and USB network links:

 orvlinkset   sets up the host's networking towards the controller;
 orvmirror    mirrors the controller's CIM schema into a staging tree;
 orvprime     asks the broker to take the staged schema into use;
 libdravinstaller.so  a CMPI provider that installs update packages.

The host provides the broker, /dev/ipmi0, the hypervisor's network tools and
two libraries that no package provides: libunzipfile.so and libconcretejob.so
in /usr/lib/cim. The example start-up script /usr/share/orv/orv-startup runs
the programs in order.")
set(CPACK_DEBIAN_LAB_DESCRIPTION "stand-ins of the host's platform for trials of the orv package
The lab's archive and job libraries (libunzipfile.so and libconcretejob.so in
/usr/lib/cim), its virtual management controller and its small CIM broker, for
trials of the orv package on a plain Linux machine.")
# orv.conf is the deployment's: an upgrade keeps local changes. The maintainer scripts
# leave the broker alone; purging removes what orvmirror leaves at run time.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles "${ORV_HOST_CONFDIR}/orv.conf\n")
set(CPACK_DEBIAN_PRODUCT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PRODUCT_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The documentation Debian asks of every package: copyright and changelog (compressed),
# and the product's lintian overrides, each with its reason.
foreach(pkg orv orv-lab)
  set(component product)
  if(pkg STREQUAL orv-lab)
    set(component lab)
  endif()
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/packaging/${pkg})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${doc}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${doc}/changelog @ONLY)
  add_custom_command(OUTPUT ${doc}/changelog.gz
    COMMAND gzip -9n -c ${doc}/changelog > ${doc}/changelog.gz
    DEPENDS ${doc}/changelog VERBATIM)
  add_custom_target(changelog_${component} ALL DEPENDS ${doc}/changelog.gz)
  install(FILES ${doc}/copyright ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${component})
endforeach()
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME orv COMPONENT product)

include(CPack)
cpack_add_component(product DISPLAY_NAME "ORV host integration" REQUIRED)
if(ORV_BUILD_LAB)
  cpack_add_component(lab DISPLAY_NAME "ORV lab stand-ins")
endif()
