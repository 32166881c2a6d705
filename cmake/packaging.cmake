# The packages (cpack in the build directory): a tarball and a .deb of the product and,
# separately, of the lab.
#   product (package "orv"): the programs, the provider, its registration and MOF, orv.conf
#                            (a configuration file of the package) and the man pages
#   lab     (package "orv-lab"): the lab's archive and job libraries in the provider
#                            directory, its virtual controller and broker; for a trial
#                            machine without the host's platform
# The host's paths are absolute (ORV_HOST_*), so the packages are made with DESTDIR.
set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VENDOR "ORV host integration")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Host integration of the server's management controller: schema mirror, link set-up, update provider")
set(CPACK_PACKAGE_CONTACT "ORV host integration team <orv-host@localhost>")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_SET_DESTDIR ON)
# Packages install the programs and man pages under /usr; the host paths are absolute.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL product lab)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PRODUCT_PACKAGE_NAME orv)
set(CPACK_DEBIAN_LAB_PACKAGE_NAME orv-lab)
set(CPACK_ARCHIVE_PRODUCT_FILE_NAME orv-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_ARCHIVE_LAB_FILE_NAME orv-lab-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
# libunzipfile.so and libconcretejob.so come from the host (or the lab package), so the
# dependencies are named, not derived.
set(CPACK_DEBIAN_PRODUCT_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libcurl4, libpugixml1v5")
set(CPACK_DEBIAN_LAB_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libssl3, libminizip1, libcurl4")
set(CPACK_DEBIAN_PRODUCT_DESCRIPTION "orvmirror, orvlinkset, orvprime and the CMPI provider libdravinstaller.so. The host
 provides the broker, /dev/ipmi0, the hypervisor's network tools, libunzipfile.so and
 libconcretejob.so.")
set(CPACK_DEBIAN_LAB_DESCRIPTION "The archive and job libraries, the virtual controller and the small broker of the
 lab, for trials on a plain Linux machine.")
# orv.conf is the deployment's: an upgrade keeps local changes.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles "${ORV_HOST_CONFDIR}/orv.conf\n")
set(CPACK_DEBIAN_PRODUCT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles)

include(CPack)
cpack_add_component(product DISPLAY_NAME "ORV host integration" REQUIRED)
cpack_add_component(lab DISPLAY_NAME "ORV lab stand-ins")
