# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on
# (bindnow included), for the programs that go into the package. The optimisation and debug
# flags stay the build type's.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
    set(KORVALIN_HARDENING_${kind} ${flags})
endforeach()
add_compile_options(${KORVALIN_HARDENING_CPPFLAGS} ${KORVALIN_HARDENING_CXXFLAGS})
add_link_options(${KORVALIN_HARDENING_LDFLAGS})
list(JOIN KORVALIN_HARDENING_CPPFLAGS " " cppflags)
list(JOIN KORVALIN_HARDENING_CXXFLAGS " " cxxflags)
list(JOIN KORVALIN_HARDENING_LDFLAGS " " ldflags)
message(STATUS "Hardening: ${cppflags} ${cxxflags} ${ldflags}")
