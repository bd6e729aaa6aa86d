# The Windows package: a zip with korvalin.exe and, with the line ends of Windows, the README,
# the licence and the manual written for Windows.

# Each text as its source and its name in the zip.
set(KORVALIN_WINDOWS_TEXTS
    docs/korvalin-windows.txt korvalin.txt
    README.md README.md
    LICENSE LICENSE.txt)
set(KORVALIN_WINDOWS_TEXT_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows-texts)
set(KORVALIN_WINDOWS_TEXT_FILES "")
while(KORVALIN_WINDOWS_TEXTS)
    list(POP_FRONT KORVALIN_WINDOWS_TEXTS source name)
    set(text ${KORVALIN_WINDOWS_TEXT_DIR}/${name})
    add_custom_command(
        OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${source} -DOUTPUT=${text}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/TextWithCrLf.cmake
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                ${CMAKE_CURRENT_SOURCE_DIR}/cmake/TextWithCrLf.cmake
        COMMENT "Writing ${name} with CR LF line ends"
        VERBATIM)
    list(APPEND KORVALIN_WINDOWS_TEXT_FILES ${text})
endwhile()
add_custom_target(korvalin_windows_texts ALL DEPENDS ${KORVALIN_WINDOWS_TEXT_FILES})
install(FILES ${KORVALIN_WINDOWS_TEXT_FILES} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korvalin-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
