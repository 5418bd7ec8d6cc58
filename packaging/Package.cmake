# The Debian package: `cpack -G DEB` in the build folder writes quillmoor_<version>_amd64.deb,
# which puts the program folder in /usr/lib/quillmoor, both programs in /usr/bin, the desktop
# entry and the icon in the menu, the manual pages of both programs, and the help, the
# copyright and the changelog in /usr/share/doc/quillmoor.

# The manual pages and the changelog, compressed as Debian keeps them (no name or time in the
# gzip header, so that the same sources give the same package).
set(QM_DOC_OUT ${CMAKE_BINARY_DIR}/doc)
set(QM_MAN_PAGES)
foreach(page quillmoor quillmoor-cli)
  set(out ${QM_DOC_OUT}/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_DOC_OUT}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/doc/${page}.1 ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1
    COMMENT "Compressing the manual page of ${page}"
    VERBATIM)
  list(APPEND QM_MAN_PAGES ${out})
endforeach()
set(QM_CHANGELOG ${QM_DOC_OUT}/changelog.gz)
add_custom_command(OUTPUT ${QM_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_DOC_OUT}
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog ${QM_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(quillmoor-man ALL DEPENDS ${QM_MAN_PAGES} ${QM_CHANGELOG})
install(FILES ${QM_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(QM_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillmoor)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright ${QM_CHANGELOG}
  DESTINATION ${QM_INSTALL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT "Tarnwick <support@tarnwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns video files into a DVD that plays on a DVD player")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quillmoor converts a list of ordinary video files (AVI, MKV, MP4, MOV, MPEG,\n TS and others) into a DVD-Video folder or disc image with one title per file,\n in a window or with quillmoor-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# Programs without their debugging sections, files and folders with the modes Debian wants
# whatever the builder's umask.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The media libraries are opened at run time, so no tool finds them in the programs: they are
# named here, with the programs' own links, the authoring program, the image writer and the
# libraries that burn discs and read them back, and the fonts the title menu draws names with
# (Latin, and Chinese, Japanese and Korean).
set(QM_RUNTIME_PACKAGES
  libc6 libstdc++6 libgcc-s1 libx11-6
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6xml6
  libavcodec59 libavformat59 libavfilter8 libavutil57 libswscale6 libswresample4
  libsdl2-2.0-0 libass9 fonts-dejavu-core fonts-noto-cjk dvdauthor genisoimage
  libburn4 libdvdnav4 libdvdread8)
list(JOIN QM_RUNTIME_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/InstalledSize.cmake)
include(CPack)
