# Installation and packages (cpack in the build directory): a Debian package for the POSIX
# build; for the Windows builds a zip, tolvar-VERSION-win64.zip or -win32.zip, holding the
# executable, the README and the manual page as plain text.
set(CPACK_PACKAGE_NAME tolvar)
set(CPACK_PACKAGE_VENDOR "Tolvar")
set(CPACK_PACKAGE_CONTACT "Tolvar developers <tolvar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list i386 COFF object modules and remove their .debug$S sections")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packaged executable goes without its debugging information.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TOLVAR_PACKAGE_SYSTEM win64)
  else()
    set(TOLVAR_PACKAGE_SYSTEM win32)
  endif()
  find_program(TOLVAR_GROFF groff)
  if(NOT TOLVAR_GROFF)
    message(FATAL_ERROR "groff is needed to turn the manual page into text (package groff-base)")
  endif()
  # The page as it reads on a terminal, without bold or underline: plain ASCII text.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tolvar.txt
    COMMAND ${TOLVAR_GROFF} -man -Tascii -P-cbu ${CMAKE_SOURCE_DIR}/docs/tolvar.1
            > ${CMAKE_BINARY_DIR}/tolvar.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/tolvar.1
    VERBATIM)
  add_custom_target(tolvar_manual_text ALL DEPENDS ${CMAKE_BINARY_DIR}/tolvar.txt)
  install(TARGETS tolvar RUNTIME DESTINATION .)
  install(FILES README.md ${CMAKE_BINARY_DIR}/tolvar.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tolvar-${PROJECT_VERSION}-${TOLVAR_PACKAGE_SYSTEM})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  install(TARGETS tolvar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/tolvar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  find_program(TOLVAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TOLVAR_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

include(CPack)
