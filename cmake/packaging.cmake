# Installation and packages (cpack in the build directory). cmake --install installs the tool, its
# manual page and the CMake package configuration (lib/cmake/Tolvar: find_package(Tolvar)). The
# Debian package of the POSIX build adds what only a Debian package holds, the copyright file,
# the changelog and the lintian override, from the install component "debian", which a plain
# install leaves out. For the Windows builds the install is the zip, tolvar-VERSION-win64.zip or
# -win32.zip: the executable, the README, the licence, the manual page as plain text and the
# package configuration.
include(CMakePackageConfigHelpers)
set(CPACK_PACKAGE_NAME tolvar)
set(CPACK_PACKAGE_VENDOR "Tolvar")
# A placeholder address at a domain reserved for examples, until the project has one of its own.
set(CPACK_PACKAGE_CONTACT "Tolvar developers <tolvar@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list i386 COFF object modules and remove their .debug$S sections")
set(CPACK_PACKAGE_DESCRIPTION "Tolvar lists the i386 COFF object modules of the PE/COFF tool chain
(the .obj files of clang-cl, MSVC-style compilers, nasm and yasm) and
the static libraries that hold them: file header, section table, symbol
records and string table, and on request the relocations and line
numbers of each section.
With -d it removes the .debug$S sections (CodeView debugging symbols)
from each object, writing the new object beside it, checking it and
putting it in the object's place, with a backup of the original unless
-n is given.")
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
  # The page as it reads on a terminal, in plain ASCII text: the old output form (-c), in which
  # bold (-b), underline (-u) and every other overstrike (-o: the bullets) are left out, so no
  # backspace remains.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tolvar.txt
    COMMAND ${TOLVAR_GROFF} -man -Tascii -P-c -P-b -P-u -P-o ${CMAKE_SOURCE_DIR}/docs/tolvar.1
            > ${CMAKE_BINARY_DIR}/tolvar.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/tolvar.1
    VERBATIM)
  add_custom_target(tolvar_manual_text ALL DEPENDS ${CMAKE_BINARY_DIR}/tolvar.txt)
  set(TOLVAR_INSTALL_BINDIR .)
  install(FILES README.md LICENSE ${CMAKE_BINARY_DIR}/tolvar.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tolvar-${PROJECT_VERSION}-${TOLVAR_PACKAGE_SYSTEM})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  # What a Debian package holds besides the tool: the manual page and the changelog compressed
  # as the policy asks (gzip -9n: no name, no time), the copyright file, and the lintian
  # override with its reason for the static link.
  find_program(TOLVAR_GZIP gzip REQUIRED)
  set(TOLVAR_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${TOLVAR_DEBIAN_DIR}/changelog @ONLY)
  add_custom_command(OUTPUT ${TOLVAR_DEBIAN_DIR}/tolvar.1.gz ${TOLVAR_DEBIAN_DIR}/changelog.gz
    COMMAND ${TOLVAR_GZIP} -9nc ${CMAKE_SOURCE_DIR}/docs/tolvar.1 > ${TOLVAR_DEBIAN_DIR}/tolvar.1.gz
    COMMAND ${TOLVAR_GZIP} -9nc ${TOLVAR_DEBIAN_DIR}/changelog > ${TOLVAR_DEBIAN_DIR}/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/tolvar.1 ${TOLVAR_DEBIAN_DIR}/changelog
    VERBATIM)
  add_custom_target(tolvar_package_files ALL
    DEPENDS ${TOLVAR_DEBIAN_DIR}/tolvar.1.gz ${TOLVAR_DEBIAN_DIR}/changelog.gz)
  set(TOLVAR_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TOLVAR_DEBIAN_DIR}/tolvar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${TOLVAR_DEBIAN_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tolvar
    COMPONENT debian EXCLUDE_FROM_ALL)
  # The package is one install of the default component and one of "debian".
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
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

# The package configuration: Tolvar::tolvar, imported from the installed executable wherever the
# install tree lies (the paths are relative to TolvarConfig.cmake), and tolvar_strip_debug_s.
# The version file ignores the pointer size: a 32-bit build uses a 64-bit tool as well.
install(TARGETS tolvar EXPORT TolvarTargets RUNTIME DESTINATION ${TOLVAR_INSTALL_BINDIR})
set(TOLVAR_CONFIG_DIR lib/cmake/Tolvar)
install(EXPORT TolvarTargets NAMESPACE Tolvar:: DESTINATION ${TOLVAR_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TolvarConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/TolvarConfig.cmake ${CMAKE_BINARY_DIR}/TolvarConfigVersion.cmake
  DESTINATION ${TOLVAR_CONFIG_DIR})

include(CPack)
