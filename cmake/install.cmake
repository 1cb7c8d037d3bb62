# `cmake --install`: the module and the host library in the library folder,
# fmzt in bin, the schema files and the examples under share/fmzt, the
# documentation under share/doc/fmzt.
#
# fmzt finds its libcmpin, and the module the host library, relative to
# themselves, wherever the tree is installed or unpacked.
file(RELATIVE_PATH fmzt_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(fmzt PROPERTIES INSTALL_RPATH "$ORIGIN/${fmzt_lib_from_bin}")
set_target_properties(FmZt PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS FmZt cmpin LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS fmzt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY schema/ DESTINATION ${CMAKE_INSTALL_DATADIR}/fmzt/schema)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/fmzt/examples)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/fmzt)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/fmzt/docs)
# A Debian package's documentation folder holds its copyright and a
# compressed changelog.
configure_file(packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/fmzt)

# The Debian package, `cpack -G DEB` in the build folder: the same files
# under /usr.
set(CPACK_PACKAGE_NAME fmzt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "FmZt is a facility module that a host server process loads and calls for \
every object change. From a rule table it decides whether the change is an \
event the Zentavo integration connector must hear about, and records it in \
a database reached through ODBC. The package holds the module, the host \
client library stand-in, the fmzt tool, the schema files and examples.")
set(CPACK_PACKAGE_CONTACT "FmZt maintainers <fmzt@example.com>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# Depends: the libraries the binaries link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql, odbc-mariadb")
set(CPACK_STRIP_FILES ON)
# Libraries in /usr/lib: the dynamic linker's cache is refreshed through
# dpkg's ldconfig trigger, as Debian policy asks.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/triggers)
include(CPack)
