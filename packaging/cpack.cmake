# The Debian package, built by `make package` (cpack -G DEB).
set(EOLTOOLS_MAINTAINER "eoltools developers <eoltools@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

# The changelog's newest entry must name the version being packaged.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^eoltools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION}")
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_CURRENT_LIST_DIR}/changelog
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME eoltools)
set(CPACK_PACKAGE_CONTACT "${EOLTOOLS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line-end converter, escaped listings and byte comparison")
# CPack puts the summary line above this paragraph.
set(CPACK_PACKAGE_DESCRIPTION "Four small tools for carrying text and binary files between systems whose
line-end conventions differ: eolmend rewrites text files in place with CR NL
or NL line ends, leaving binary files alone; escshow writes a printable,
escaped listing of any file; escundo turns such a listing back into the
same bytes; and duocheck compares two files byte for byte.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Debian ships manual pages and the changelog compressed; done on the staged
# tree so that `make install` keeps plain pages.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
