# station_version: the header station_version.h, which gives every tool the software version
#   (STATION_SOFTWARE_VERSION, "MAJOR.MINOR.PATCH").
set(STATION_VERSION_HEADER_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${STATION_VERSION_HEADER_DIR})
file(CONFIGURE OUTPUT ${STATION_VERSION_HEADER_DIR}/station_version.h CONTENT
"// The station software's version, written by the build from the project's version.
#pragma once
#define STATION_SOFTWARE_VERSION \"${PROJECT_VERSION}\"
")
add_library(station_version INTERFACE)
target_include_directories(station_version INTERFACE
    $<BUILD_INTERFACE:${STATION_VERSION_HEADER_DIR}>)
