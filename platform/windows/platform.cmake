# Windows: the console and the COM ports through the Windows API (mingw-w64).
target_compile_definitions(korvalin_core PUBLIC
    WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)

# The port list: the registry's device map, with the names SetupAPI gives (loaded while the
# list is made, so that korvalin.exe imports no DLL that brings user32.dll in).
target_link_libraries(korvalin_core PUBLIC advapi32)

# The manifest, the icon and the version information, compiled by windres.
enable_language(RC)
set(KORVALIN_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/korvalin.manifest)
set(KORVALIN_ICON ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/korvalin.ico)
configure_file(platform/windows/korvalin.manifest.in ${KORVALIN_MANIFEST} @ONLY)
configure_file(platform/windows/korvalin.rc.in ${CMAKE_CURRENT_BINARY_DIR}/korvalin.rc @ONLY)
target_sources(korvalin PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/korvalin.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/korvalin.rc PROPERTIES
    OBJECT_DEPENDS ${KORVALIN_ICON})
# wmain: the arguments in UTF-16.
target_link_options(korvalin PRIVATE -municode)
install(TARGETS korvalin RUNTIME DESTINATION .)
