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
