# The build fails when a folder includes one above it in the layers (cmake/CheckLayers.cmake
# says which may include which); checked again whenever a source changes.
file(GLOB_RECURSE KORVALIN_LAYERED_SOURCES CONFIGURE_DEPENDS
    base/*.h base/*.cpp platform/*.h platform/*.cpp console/*.h console/*.cpp serial/*.h
    serial/*.cpp runtime/*.h runtime/*.cpp app/*.h app/*.cpp)
set(KORVALIN_LAYERS_STAMP ${CMAKE_CURRENT_BINARY_DIR}/layers-checked)
add_custom_command(OUTPUT ${KORVALIN_LAYERS_STAMP}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
            -DSTAMP=${KORVALIN_LAYERS_STAMP} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${KORVALIN_LAYERED_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking which folder includes which")
add_custom_target(korvalin_layers ALL DEPENDS ${KORVALIN_LAYERS_STAMP})
add_dependencies(korvalin_core korvalin_layers)
