# Linux: the terminal is driven through ncursesw, command-line options read with getopt_long.
target_sources(korvalin_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/platform/getopt/command_options.cpp)

set(CURSES_NEED_NCURSES TRUE)
set(CURSES_NEED_WIDE TRUE)
find_package(Curses REQUIRED)
target_include_directories(korvalin_core SYSTEM PUBLIC ${CURSES_INCLUDE_DIRS})
target_compile_options(korvalin_core PUBLIC ${CURSES_CFLAGS})
target_link_libraries(korvalin_core PUBLIC ${CURSES_LIBRARIES})

add_executable(korvalin app/main/linux.cpp)
target_link_libraries(korvalin PRIVATE korvalin_core)
install(TARGETS korvalin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
