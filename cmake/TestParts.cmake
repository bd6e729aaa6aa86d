# What the tests need beyond korvalin itself, found once for every folder. With BUILD_TESTING (on
# by default) each group of tests whose libraries or tools are missing is left out with one line
# saying what is missing, as the board parts are, so a plain build works on a machine that has
# only what korvalin needs. KORVALIN_TESTS=ON requires every group (the project's test script).
set(KORVALIN_TESTS AUTO CACHE STRING "Tests whose needs are missing: AUTO leaves them out, ON fails")
set_property(CACHE KORVALIN_TESTS PROPERTY STRINGS AUTO ON)
if(NOT KORVALIN_TESTS MATCHES "^(AUTO|ON)$")
    message(FATAL_ERROR "KORVALIN_TESTS is '${KORVALIN_TESTS}'; it must be AUTO or ON")
endif()

# The real-kernel tests boot a QEMU guest, half a minute under TCG, so one build runs them:
# test.sh's shipping build.
option(KORVALIN_REAL_KERNEL "Run korvalin on the kernel's serial drivers in a QEMU guest" OFF)

# korvalin_test_group(<variable> <what> [missing...]): <variable> is ON when nothing is missing.
function(korvalin_test_group variable what)
    if(ARGN STREQUAL "")
        set(${variable} ON PARENT_SCOPE)
        return()
    endif()
    list(JOIN ARGN ", " missing)
    if(KORVALIN_TESTS STREQUAL "ON")
        message(FATAL_ERROR "KORVALIN_TESTS is ON, but ${missing} not found for the ${what} "
            "(scripts/install-deps.sh test installs what the tests need)")
    endif()
    message(STATUS "${what}: skipped (${missing} not found)")
    set(${variable} OFF PARENT_SCOPE)
endfunction()

set(googletest_missing "")
if(CMAKE_CROSSCOMPILING)
    # No GoogleTest is installed for the target: Debian's sources, built with the same compiler.
    set(KORVALIN_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources")
    if(EXISTS ${KORVALIN_GOOGLETEST_SOURCES}/CMakeLists.txt)
        set(INSTALL_GTEST OFF)
        # It names its libraries GTest::gtest, GTest::gtest_main, GTest::gmock as an installed
        # one does.
        add_subdirectory(${KORVALIN_GOOGLETEST_SOURCES} googletest EXCLUDE_FROM_ALL SYSTEM)
    else()
        set(googletest_missing "GoogleTest's sources")
    endif()
else()
    find_package(GTest QUIET)
    if(NOT TARGET GTest::gmock)
        set(googletest_missing "GoogleTest")
    endif()
endif()
if(googletest_missing STREQUAL "")
    include(GoogleTest)
endif()
korvalin_test_group(KORVALIN_UNIT_TESTS "Unit tests" ${googletest_missing})

if(NOT WIN32)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(VTERM QUIET IMPORTED_TARGET GLOBAL vterm)
    endif()
    # The end-to-end tests and the board's tests run korvalin on a faked clock.
    find_file(KORVALIN_LIBFAKETIME libfaketime.so.1
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime /usr/lib/faketime NO_DEFAULT_PATH)
    find_program(KORVALIN_LINTIAN lintian)

    set(e2e_missing ${googletest_missing})
    if(NOT VTERM_FOUND)
        list(APPEND e2e_missing libvterm)
    endif()
    if(NOT KORVALIN_LIBFAKETIME)
        list(APPEND e2e_missing libfaketime)
    endif()
    korvalin_test_group(KORVALIN_E2E_TESTS "End-to-end tests" ${e2e_missing})

    set(package_missing ${googletest_missing})
    if(NOT KORVALIN_LINTIAN)
        list(APPEND package_missing lintian)
    endif()
    korvalin_test_group(KORVALIN_PACKAGE_TESTS "Package tests" ${package_missing})

    # The firmware in its simulation is run with korvalin on a faked clock.
    set(board_missing ${googletest_missing})
    if(NOT KORVALIN_LIBFAKETIME)
        list(APPEND board_missing libfaketime)
    endif()
    if(KORVALIN_BOARD_PARTS)
        korvalin_test_group(KORVALIN_BOARD_TESTS "Board simulation tests" ${board_missing})
    endif()
endif()
