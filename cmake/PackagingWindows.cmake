# The Windows package: a zip with korvalin.exe, the README, the licence and the manual as text.

find_program(KORVALIN_GROFF groff REQUIRED)
set(KORVALIN_MANUAL_TEXT ${CMAKE_CURRENT_BINARY_DIR}/korvalin.txt)
# Plain UTF-8 text without overstriking, for any Windows editor.
add_custom_command(
    OUTPUT ${KORVALIN_MANUAL_TEXT}
    COMMAND ${KORVALIN_GROFF} -man -Tutf8 -P-c -P-b -P-u
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalin.1 > ${KORVALIN_MANUAL_TEXT}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalin.1
    COMMENT "Writing the manual as text"
    VERBATIM)
add_custom_target(korvalin_manual_text ALL DEPENDS ${KORVALIN_MANUAL_TEXT})

install(FILES ${KORVALIN_MANUAL_TEXT} README.md DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korvalin-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
