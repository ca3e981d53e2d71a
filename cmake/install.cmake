# Installing and packaging, included once the targets exist:
#   cmake --install BUILD [--prefix DIR]   the program to bin/, its manual page to share/man/man1/
#   cpack --config BUILD/CPackConfig.cmake a Debian package (see scripts/build-deb.sh)
include(GNUInstallDirs)

install(TARGETS bfs-upload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  return()  # the exe is handed out on its own; no manual page, no package
endif()

# A stripped install (`--strip`, or the package) also drops the compiler's notes, as dh_strip does.
if(CMAKE_OBJCOPY)
  set(bfs_installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"${bfs_installed}/$<TARGET_FILE_NAME:bfs-upload>\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()

# The manual page names the project's version: written into the build folder at configure time
# (again whenever the source changes). Debian wants manual pages compressed with gzip -9, and -n
# (no name, no time stamp) keeps the file the same from build to build; -k keeps the page itself
# for checking and reading.
find_program(BFS_GZIP gzip REQUIRED)
set(bfs_man_page ${PROJECT_BINARY_DIR}/doc/bfs-upload.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/bfs-upload.1.in ${bfs_man_page} @ONLY)
add_custom_command(
  OUTPUT ${bfs_man_page}.gz
  COMMAND ${BFS_GZIP} -9nkf ${bfs_man_page}
  DEPENDS ${bfs_man_page}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(bfs-upload-manual ALL DEPENDS ${bfs_man_page}.gz)
install(FILES ${bfs_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- the Debian package

# The maintainer is whoever builds the package, named as Debian's own tools name them: by
# DEBFULLNAME and DEBEMAIL at configure time (scripts/build-deb.sh insists on both). Without
# them the program still builds and installs; only packing it with cpack is refused.
set(bfs_deb_maintainer_from_env "")
if(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(bfs_deb_maintainer_from_env "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(BFS_DEB_MAINTAINER "${bfs_deb_maintainer_from_env}"
    CACHE STRING "Maintainer field of the Debian package (\"Name <address>\")")
set(BFS_DEB_RELEASE "1" CACHE STRING "Debian revision of the package")
set(BFS_DEB_DISTRIBUTION "unstable" CACHE STRING "Distribution named in changelog.Debian")

# The files Debian requires in /usr/share/doc/bfs-upload/, and lintian's overrides. They belong
# to the package only, so they sit in a component that a plain `cmake --install` leaves out.
set(bfs_deb_doc ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP bfs_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${bfs_deb_doc}/changelog.Debian
               @ONLY)
add_custom_command(
  OUTPUT ${bfs_deb_doc}/changelog.Debian.gz
  COMMAND ${BFS_GZIP} -9nkf ${bfs_deb_doc}/changelog.Debian
  DEPENDS ${bfs_deb_doc}/changelog.Debian
  VERBATIM)
add_custom_target(bfs-upload-deb-changelog ALL DEPENDS ${bfs_deb_doc}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${bfs_deb_doc}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bfs-upload
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME bfs-upload
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# Read by cpack itself, so an unnamed maintainer stops the packing with a clear message.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/cpack-checks.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_NAME bfs-upload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BFS_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "upload images to Bilibili's image store from the command line")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package holding the program's files and the Debian documents.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME bfs-upload)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BFS_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BFS_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the binary, by dpkg-shlibdeps
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The extended description; CPack puts the summary above it.
file(READ ${PROJECT_SOURCE_DIR}/cmake/debian/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)

include(CPack)
