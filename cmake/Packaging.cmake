# Installation beyond the programs themselves, and the Debian package built from it with CPack.

# The maintainer and the version come from the changelog, so the package and its changelog
# cannot disagree.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog KORVALIN_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KORVALIN_CHANGELOG_TOP MATCHES "^korvalin \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog starts with '${KORVALIN_CHANGELOG_TOP}', "
        "not with an entry for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog KORVALIN_CHANGELOG_SIGNATURE
    REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" KORVALIN_MAINTAINER "${KORVALIN_CHANGELOG_SIGNATURE}")

# Manual pages and the changelog are installed compressed, as Debian ships them; -n keeps the
# archive free of names and times so that two builds of the same file give the same bytes.
# korvalin_gzip(<source> <destination>): install <source> gzipped into <destination>.
function(korvalin_gzip source destination)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name})
    add_custom_command(
        OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND gzip -9nf ${copy}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER ${name} target)
    add_custom_target(korvalin_gzip_${target} ALL DEPENDS ${copy}.gz)
    install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

korvalin_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalin.1 ${CMAKE_INSTALL_MANDIR}/man1)
korvalin_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalin-board-sim.1 ${CMAKE_INSTALL_MANDIR}/man1)
korvalin_gzip(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KORVALIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
korvalin shows the host's local date and time on a blue text screen and, when
the space bar is pressed, sends them over a serial port to a board carrying a
DS1307 real-time-clock chip: six packed-BCD bytes (seconds, minutes, hours,
day, month, two-digit year), 0.4 s apart, at 9600 baud 8N1 with DTR and RTS
raised.

The package also holds korvalin-board-sim, a simulated board on a
pseudo-terminal, so that korvalin can be tried without any hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# The source tarball: the sources, without the build folders (build/, build-*/, out/) at the
# top or what an editor leaves behind. The patterns are written into CPackSourceConfig.cmake,
# hence the doubled backslashes, and anchored at this source folder, wherever it lies.
string(REGEX REPLACE "([].+*?^$()|[])" "\\\\\\\\\\1" KORVALIN_SOURCE_PATTERN "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME korvalin-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES
    "^${KORVALIN_SOURCE_PATTERN}/\\\\.git(/|$)"
    "^${KORVALIN_SOURCE_PATTERN}/(build[^/]*|out)/"
    "~$" "\\\\.swp$")

include(CPack)
