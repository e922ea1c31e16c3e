# The Debian package of the kit, made by CPack from the install rules:
#   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build && (cd build && cpack -G DEB)
# The five programs, stripped, in /usr/bin; their manual pages; the
# copyright file with the MIT licence, the changelog, the README and the
# upload script (docs/).  The dependencies are read from the programs
# themselves.
set(KIT_PACKAGE_NAME gif-note-kit)
set(KIT_PACKAGE_MAINTAINER "GIF note kit maintainers <maintainers@gif-note-kit.example>"
    CACHE STRING "The Maintainer field of the Debian package")

# For Windows boards, a zip (cpack -G ZIP in the Windows build): the five
# static programs, a README of their own, UPLOAD.BAT, the licence and the
# manual pages as code page 437 text with CR LF line ends, all in one folder.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${KIT_PACKAGE_NAME}-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIF comments and file-database descriptions for a BBS")
file(READ ${CMAKE_CURRENT_LIST_DIR}/package-description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package-description.txt)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
