# The Debian package (cpack -G DEB in a build tree, or scripts/package.sh): the three programs,
# their manual pages, the desktop entry, icon and AppStream metadata, the manual, and the
# changelog and copyright Debian wants in /usr/share/doc/tessaly. The version is the project's.
#
# The release build keeps its debugging information; the package strips the programs as it
# installs them (CPACK_STRIP_FILES), so the same build serves the tests and the package.

include(GNUInstallDirs)

# The AppStream component id (reverse DNS) and the web page the package and the metadata point
# at; the metadata's screenshots are scripts/screenshot.sh's "dialog-on.png" and "display-on.png"
# under <page>/screenshots/. There is no web page yet: a name under example.org stands in, so the
# links lead nowhere rather than to somebody else's site.
set(TESSALY_APP_ID org.tessaly.Tessaly)
set(TESSALY_HOMEPAGE https://tessaly.example.org)
set(TESSALY_MAINTAINER "Tessaly maintainers <maintainers@users.noreply.c-seed-cd0021e6.example>")

# Debian's changelog date (RFC 5322) of the release day.
execute_process(COMMAND date -u -R -d "${TESSALY_RELEASE_DATE} 00:00:00 UTC"
                OUTPUT_VARIABLE TESSALY_RELEASE_DATE_RFC OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(_pkg ${CMAKE_BINARY_DIR}/packaging)
configure_file(app/tessaly.metainfo.xml.in ${_pkg}/${TESSALY_APP_ID}.metainfo.xml @ONLY)

# The manual pages (one per program, app/<program>.1.in) and the changelog go in compressed,
# as Debian keeps them: gzip -9, without the file's name and time in the header (-n), so the
# same sources give the same package.
set(_manpages tessaly.1 tessaly-filter.1 tessaly-render.1)
set(_gz)
foreach(_name ${_manpages} changelog)
  if(_name STREQUAL changelog)
    configure_file(packaging/changelog.in ${_pkg}/changelog @ONLY)
  else()
    configure_file(app/${_name}.in ${_pkg}/${_name} @ONLY)
  endif()
  add_custom_command(OUTPUT ${_pkg}/${_name}.gz
                     COMMAND gzip -9 -n -c ${_pkg}/${_name} > ${_pkg}/${_name}.gz
                     DEPENDS ${_pkg}/${_name} VERBATIM)
  list(APPEND _gz ${_pkg}/${_name}.gz)
endforeach()
add_custom_target(tessaly_docs ALL DEPENDS ${_gz})

list(TRANSFORM _manpages PREPEND ${_pkg}/)
list(TRANSFORM _manpages APPEND .gz)
install(FILES ${_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/${TESSALY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/changelog.gz packaging/copyright ui/help/manual.html
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaly)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSALY_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TESSALY_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audio filter for amateur-radio stations")
# The long description as dpkg shows it: lines of at most 80 columns, an empty line between
# paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
Tessaly filters a receiver's audio in real time, block by block in the
frequency domain: a band-pass, a band-stop that can follow a whistle (AFC),
an automatic notcher, a frequency shift and noise shaping, with a spectrum,
waterfall and DTMF display. While transmitting it runs the microphone through
a speech processor and keys the transmitter through a serial port's DTR and
RTS lines or by a CAT command (Hamlib). It records and plays WAV files and
keeps five filter memories.

tessaly-filter runs the same filters over a WAV file or in a pipe, and
tessaly-render draws the display views into PNG files.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's architecture is the programs' (the target's in a cross build), not that of the
# machine running cpack, which is what cpack would otherwise write.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^armv[67]")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  message(FATAL_ERROR "No Debian architecture known for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies from the libraries the programs link (dpkg-shlibdeps), and Hamlib, which
# the programs open at run time (the first time CAT is used) instead of linking it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libhamlib4")
# What the programs load or call at run time, which dpkg-shlibdeps cannot see: on the ALSA path
# (tessaly --audio=alsa) ALSA's pulse plugin opens the sound server's devices by name; rigctld (CAT PTT over the network) and sox
# (the manual page's pipe) are for some stations only.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libasound2-plugins)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhamlib-utils, sox")
set(CPACK_STRIP_FILES ON)
# Only what the install rules name: the packaged tree holds no directories of the build machine.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
