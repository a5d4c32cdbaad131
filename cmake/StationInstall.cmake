# The station as an installed CMake package (LcdStation), for a product in its own repository:
#
#   cmake --install build/host-release --prefix P     the host libraries (simulated board)
#   cmake --install build/arm --prefix P              the ARM libraries, beside them
#
# and in the product's CMakeLists.txt: find_package(LcdStation) and station_add_product(...).
# The prefix holds
#   include/lcdstation/              the headers, in the tree's own layout (the public ones
#                                    below testapi/include)
#   lib/lcdstation/<arch>/           each build's archives and LcdStationLibs.cmake, which
#                                    names them in link order
#   lib/cmake/LcdStation/            the package config and station_add_product
#   share/lcdstation/                the sources an executable is made of (station-sim's and
#                                    the station's entry) and the ARM toolchain file
# Everything goes in the component "dev" (the development package).

include(CMakePackageConfigHelpers)

if(CMAKE_CROSSCOMPILING)
    set(STATION_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
else()
    set(STATION_PACKAGE_ARCH host)
endif()
set(STATION_PACKAGE_LIBDIR lib/lcdstation/${STATION_PACKAGE_ARCH})
set(STATION_PACKAGE_CONFIGDIR lib/cmake/LcdStation)

# station_install_package(): the install rules, once every target is defined.
function(station_install_package)
    # The runtime in link order, from the top layer down; the seam per backend last.
    set(layers station_core station_command station_pattern)
    foreach(t station_lightprobe station_testapi station_storage station_link station_hw)
        get_target_property(type ${t} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND layers ${t})
        endif()
    endforeach()
    set(runtime_sim ${layers} station_drv_sim station_platform_sim station_sim)
    set(runtime_linux ${layers} station_drv_linux station_platform_linux)
    set(sim_tools "")
    foreach(t station_sim_web station_sim_operator stationctl_core station_formats)
        if(TARGET ${t})
            list(APPEND sim_tools ${t})
        endif()
    endforeach()
    set(test_support "")
    set(gtest "")
    if(TARGET station_test_support)
        set(test_support station_test_support)
        if(CMAKE_CROSSCOMPILING AND TARGET gtest_main)
            set(gtest gtest_main gtest)
        endif()
    endif()

    set(all ${runtime_sim} ${runtime_linux} ${sim_tools} ${test_support} ${gtest})
    list(REMOVE_DUPLICATES all)
    install(TARGETS ${all} ARCHIVE DESTINATION ${STATION_PACKAGE_LIBDIR} COMPONENT dev)

    # The archives of each set, by file name, for the package config.
    function(file_names out)
        set(names "")
        foreach(t ${ARGN})
            list(APPEND names "$<TARGET_FILE_NAME:${t}>")
        endforeach()
        set(${out} "${names}" PARENT_SCOPE)
    endfunction()
    file_names(sim_names ${runtime_sim})
    file_names(linux_names ${runtime_linux})
    file_names(tools_names ${sim_tools})
    file_names(test_names ${test_support})
    file_names(gtest_names ${gtest})
    set(gtest_include "")
    if(gtest)
        get_target_property(gtest_include gtest INTERFACE_INCLUDE_DIRECTORIES)
    endif()
    set(libs_file ${PROJECT_BINARY_DIR}/package/LcdStationLibs.cmake)
    file(GENERATE OUTPUT ${libs_file} CONTENT
"# The archives of one build of the station (${STATION_PACKAGE_ARCH}), written by its install.
set(LcdStation_LIBS_VERSION \"${PROJECT_VERSION}\")
set(LcdStation_SANITIZE ${STATION_SANITIZE})
set(LcdStation_RUNTIME_SIM \"${sim_names}\")
set(LcdStation_RUNTIME_LINUX \"${linux_names}\")
set(LcdStation_SIM_TOOLS \"${tools_names}\")
set(LcdStation_TEST_SUPPORT \"${test_names}\")
set(LcdStation_GTEST \"${gtest_names}\")
set(LcdStation_GTEST_INCLUDE \"$<JOIN:${gtest_include},;>\")
")
    install(FILES ${libs_file} DESTINATION ${STATION_PACKAGE_LIBDIR} COMPONENT dev)

    # The headers, in the tree's layout (every layer, the board, the tools' libraries, the
    # suite's fixture) and the generated version header.
    foreach(dir hw platform drv storage link testapi lightprobe pattern command core sim
                tests/support tools/station-sim tools/stationctl tools/vqsnotify tools/formats)
        if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
            install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION include/lcdstation/${dir}
                    COMPONENT dev FILES_MATCHING PATTERN "*.h")
        endif()
    endforeach()
    install(FILES ${STATION_VERSION_HEADER_DIR}/station_version.h
            DESTINATION include/lcdstation COMPONENT dev)

    # The sources of the executables a product builds: the station's entry, station-sim's
    # own files (its operator control and front panel are in the archives).
    install(FILES ${PROJECT_SOURCE_DIR}/core/main_entry.cpp
            DESTINATION share/lcdstation/sources/core COMPONENT dev)
    file(GLOB sim_main_sources ${PROJECT_SOURCE_DIR}/tools/station-sim/*.cpp)
    list(FILTER sim_main_sources EXCLUDE REGEX "/operator_control\\.cpp$")
    install(FILES ${sim_main_sources}
            DESTINATION share/lcdstation/sources/tools/station-sim COMPONENT dev)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/arm-linux-gnueabi.cmake
            DESTINATION share/lcdstation COMPONENT dev)

    # The package config, its version (the same major version is compatible) and
    # station_add_product.
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LcdStationConfig.cmake.in
        ${PROJECT_BINARY_DIR}/package/LcdStationConfig.cmake
        INSTALL_DESTINATION ${STATION_PACKAGE_CONFIGDIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/LcdStationConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
    install(FILES ${PROJECT_BINARY_DIR}/package/LcdStationConfig.cmake
                  ${PROJECT_BINARY_DIR}/package/LcdStationConfigVersion.cmake
                  ${PROJECT_SOURCE_DIR}/cmake/LcdStationProduct.cmake
            DESTINATION ${STATION_PACKAGE_CONFIGDIR} COMPONENT dev)
endfunction()
