# Installation beyond the programs themselves, and the Debian package built from it with CPack.

# The manual page is installed compressed, as Debian ships them; -n keeps the archive free of
# names and times so that two builds of the same page give the same bytes.
set(KORVALIN_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/korvalin.1.gz)
add_custom_command(
    OUTPUT ${KORVALIN_MANPAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalin.1
            ${CMAKE_CURRENT_BINARY_DIR}/korvalin.1
    COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/korvalin.1
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalin.1
    COMMENT "Compressing the korvalin(1) manual page"
    VERBATIM)
add_custom_target(korvalin_manpage ALL DEPENDS ${KORVALIN_MANPAGE})
install(FILES ${KORVALIN_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "korvalin maintainers <maintainers@users.noreply.c-seed-f8178bde.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set a DS1307 real-time-clock board from the host clock")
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

include(CPack)
