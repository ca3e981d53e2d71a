# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "The package has no maintainer: set DEBFULLNAME and DEBEMAIL to your name "
                      "and e-mail address, then configure again (or set BFS_DEB_MAINTAINER to "
                      "\"Name <address>\").")
endif()
