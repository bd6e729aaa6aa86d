# Every POSIX host: the terminal is driven through ncursesw.
set(CURSES_NEED_NCURSES TRUE)
set(CURSES_NEED_WIDE TRUE)
find_package(Curses REQUIRED)
target_include_directories(korvalin_core SYSTEM PUBLIC ${CURSES_INCLUDE_DIRS})
target_compile_options(korvalin_core PUBLIC ${CURSES_CFLAGS})
target_link_libraries(korvalin_core PUBLIC ${CURSES_LIBRARIES})

# platform/posix/ compiled as POSIX.1-2008 with the X/Open interfaces and nothing of GNU's: on
# Linux this shows that the generic host asks for no more than POSIX (test.sh builds it so).
option(KORVALIN_STRICT_POSIX "Compile platform/posix/ with POSIX's and X/Open's names alone" OFF)
if(KORVALIN_STRICT_POSIX)
    file(GLOB KORVALIN_POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/posix/*.cpp)
    set_source_files_properties(${KORVALIN_POSIX_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/app/main/posix.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/app/main/posix_run.cpp
        PROPERTIES COMPILE_OPTIONS
        "-U_GNU_SOURCE;-U_DEFAULT_SOURCE;-U_XOPEN_SOURCE;-D_POSIX_C_SOURCE=200809L;-D_XOPEN_SOURCE=700;-include;${CMAKE_CURRENT_SOURCE_DIR}/platform/posix/strict_posix.h")
endif()

# The composition root every POSIX host shares; app/main/<host>.cpp hands it the host's choices.
target_sources(korvalin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/main/posix_run.cpp)

install(TARGETS korvalin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
