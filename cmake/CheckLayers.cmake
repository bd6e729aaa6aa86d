# Fails when a source folder includes a folder it may not: one above it in the layers, or a
# host's folder beside its own. Run as cmake -DSOURCE_DIR=... -DSTAMP=... -P CheckLayers.cmake.
cmake_minimum_required(VERSION 3.25)

# What each folder may include besides itself, from the bottom up:
set(layer_base "")
set(layer_platform base)
set(layer_platform/posix base platform)
set(layer_platform/linux base platform platform/posix)
set(layer_platform/windows base platform)
set(layer_console base platform)
set(layer_serial base platform)
set(layer_runtime base platform)
set(layer_app base platform console serial runtime)
# The composition roots make every host's parts.
set(layer_app/main base platform platform/posix platform/linux platform/windows console serial
    runtime app)
set(folders base platform/posix platform/linux platform/windows platform console serial runtime
    app/main app)

# The folder of `path` (a file's, from the source folder): the first of `folders` it lies in.
function(folder_of path result)
    foreach(folder ${folders})
        string(LENGTH "${folder}/" length)
        string(SUBSTRING "${path}" 0 ${length} start)
        if(start STREQUAL "${folder}/")
            set(${result} ${folder} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

set(faults "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/base/* ${SOURCE_DIR}/platform/* ${SOURCE_DIR}/console/* ${SOURCE_DIR}/serial/*
    ${SOURCE_DIR}/runtime/* ${SOURCE_DIR}/app/*)
list(FILTER sources INCLUDE REGEX "\\.(h|cpp)$")
foreach(source ${sources})
    folder_of(${source} from)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"")
    foreach(line ${includes})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*$" "\\1" included "${line}")
        folder_of(${included} to)
        if(to STREQUAL "" OR to STREQUAL from)
            continue()
        endif()
        if(NOT to IN_LIST layer_${from})
            list(JOIN layer_${from} ", " allowed)
            string(APPEND faults "\n  ${source}: ${included} (${from}/ may include ${allowed})")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "A folder includes one it may not:${faults}")
endif()
file(TOUCH ${STAMP})
