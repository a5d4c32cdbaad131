# Debian packages (CPack), made by `make package` from the host-release build with the ARM
# build beside it (STATION_PACKAGE_ARM_BUILD):
#
#   lcdstation-tools    amd64  stationctl, station-sim, vqsnotify, patgen, their manual pages,
#                              stationctl's shell completion
#   lcdstation-dev      amd64  the LcdStation package for a product's own repository: headers,
#                              the host's and the ARM board's archives, the package config
#   lcdstation-station  armel  the board's station (static), its /usr/vqs and /usr/projects
#                              folders and its start script
#
# Library dependencies are Debian's packages, found by dpkg-shlibdeps from the executables.

set(STATION_PACKAGE_ARM_BUILD "" CACHE PATH
    "The ARM build whose station and archives the packages carry (make package sets it)")

if(NOT CMAKE_CROSSCOMPILING)
    # The host tools and their manual pages (help2man, from each tool's --help).
    set(tools stationctl station-sim vqsnotify patgen)
    install(TARGETS ${tools} RUNTIME DESTINATION bin COMPONENT tools)
    find_program(HELP2MAN help2man)
    if(HELP2MAN)
        set(pages "")
        foreach(t ${tools})
            set(page ${PROJECT_BINARY_DIR}/man/${t}.1)
            add_custom_command(OUTPUT ${page}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                COMMAND ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
                        --name=${t} --output=${page} $<TARGET_FILE:${t}>
                DEPENDS ${t} VERBATIM)
            list(APPEND pages ${page})
        endforeach()
        add_custom_target(station_man_pages ALL DEPENDS ${pages})
        install(FILES ${pages} DESTINATION share/man/man1 COMPONENT tools)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/tools/stationctl/stationctl.bash-completion
            DESTINATION share/bash-completion/completions RENAME stationctl COMPONENT tools)
    file(GLOB udev_rules ${PROJECT_SOURCE_DIR}/tools/stationctl/*.rules)
    if(udev_rules)
        install(FILES ${udev_rules} DESTINATION lib/udev/rules.d COMPONENT tools)
    endif()
else()
    # The board: the station, the folders it keeps its files in, its start script.
    install(TARGETS station RUNTIME DESTINATION bin COMPONENT board)
    install(DIRECTORY DESTINATION vqs COMPONENT board)
    install(DIRECTORY DESTINATION projects COMPONENT board)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/station/station-start
            DESTINATION bin COMPONENT board)
endif()

set(CPACK_PACKAGE_NAME lcdstation)
set(CPACK_PACKAGE_VENDOR "LCD module test station")
set(CPACK_PACKAGE_CONTACT "Station maintainers <station@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Production test station for small colour LCD modules")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)


set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME lcdstation-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Host tools of the LCD module test station\n stationctl drives a station over its USB or serial port and keeps its datalog;\n station-sim is the station on a simulated board; vqsnotify decodes the optical\n test's notifications; patgen writes test pictures.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME lcdstation-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "cmake (>= 3.25), g++, libcli11-dev, libcpp-httplib-dev, libpng-dev, libgtest-dev, pkg-config")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "g++-arm-linux-gnueabi, qemu-user-static")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Development files of the LCD module test station\n The LcdStation CMake package: a product's test program in its own repository\n builds its station-sim for the simulated board and its station for the ARM\n board with find_package(LcdStation) and station_add_product.")
set(CPACK_DEBIAN_BOARD_PACKAGE_NAME lcdstation-station)
set(CPACK_DEBIAN_BOARD_PACKAGE_ARCHITECTURE armel)
set(CPACK_DEBIAN_BOARD_PACKAGE_SHLIBDEPS OFF)  # a static executable
set(CPACK_DEBIAN_BOARD_DESCRIPTION
    "The LCD module test station for its ARM board\n The station executable with the ${STATION_TEST_PROGRAM} test program, the folders\n of its station files and projects, and its start script.")

# One cpack run takes both builds: the host's tools and archives, the ARM build's station
# and archives (into the same development package).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};station;ALL;/")
if(STATION_PACKAGE_ARM_BUILD)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${STATION_PACKAGE_ARM_BUILD};station;ALL;/")
    set(CPACK_COMPONENTS_ALL tools dev board)
else()
    set(CPACK_COMPONENTS_ALL tools dev)
endif()
if(NOT CMAKE_CROSSCOMPILING)
    include(CPack)
endif()
