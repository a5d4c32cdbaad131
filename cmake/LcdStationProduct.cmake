# station_add_product for a product built against the installed LcdStation package: the same
# call as in the station's own tree.
#
#   station_add_product(name SOURCES files... [MODELS files...] [TESTS files...])
#
# makes testprog_<name> (the program, which sees the public headers only), simmodels_<name>
# (its board models, registered under <name>), and
#   on the host: station-sim-<name> (the station on the simulated board) and, with TESTS,
#                test_product_<name> (GoogleTest, on the simulated board);
#   for ARM:     station-<name> (the board's static executable) and test_product_<name>,
#                which ctest runs under the toolchain's emulator (qemu-arm).

include(GoogleTest)

function(lcdstation_product_options target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(LcdStation_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    endif()
endfunction()

function(station_add_product name)
    cmake_parse_arguments(ARG "" "" "SOURCES;MODELS;TESTS" ${ARGN})
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "product name '${name}' is not an identifier "
                            "(letters, digits and _, not starting with a digit)")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "product '${name}' has no SOURCES")
    endif()

    # The program as objects, so that every hook is part of the link.
    add_library(testprog_${name} OBJECT ${ARG_SOURCES})
    target_link_libraries(testprog_${name} PUBLIC LcdStation::public_headers)
    lcdstation_product_options(testprog_${name})
    set(models "")
    if(ARG_MODELS)
        add_library(simmodels_${name} OBJECT ${ARG_MODELS})
        target_link_libraries(simmodels_${name} PUBLIC LcdStation::runtime_sim)
        lcdstation_product_options(simmodels_${name})
        set(models simmodels_${name})
    endif()

    if(CMAKE_CROSSCOMPILING)
        add_executable(station-${name} ${LcdStation_SOURCE_DIR}/core/main_entry.cpp)
        target_link_libraries(station-${name} PRIVATE testprog_${name} LcdStation::runtime_linux)
        target_link_options(station-${name} PRIVATE -static -Wl,--gc-sections)
    else()
        file(GLOB sim_sources ${LcdStation_SOURCE_DIR}/tools/station-sim/*.cpp)
        add_executable(station-sim-${name} ${sim_sources})
        target_link_libraries(station-sim-${name} PRIVATE testprog_${name} ${models}
                              LcdStation::sim_tools LcdStation::runtime_sim CLI11::CLI11)
        target_compile_definitions(station-sim-${name} PRIVATE
                                   STATION_TEST_PROGRAM_NAME="${name}")
        lcdstation_product_options(station-sim-${name})
    endif()

    if(ARG_TESTS)
        if(NOT TARGET LcdStation::test_support)
            message(FATAL_ERROR "product '${name}' has TESTS, but the installed LcdStation "
                                "was built without its test fixture (STATION_BUILD_TESTS)")
        endif()
        add_executable(test_product_${name} ${ARG_TESTS})
        target_link_libraries(test_product_${name} PRIVATE testprog_${name} ${models}
                              LcdStation::test_support LcdStation::runtime_sim)
        lcdstation_product_options(test_product_${name})
        if(CMAKE_CROSSCOMPILING)
            target_link_options(test_product_${name} PRIVATE -static)
        endif()
        gtest_discover_tests(test_product_${name} DISCOVERY_MODE PRE_TEST
                             DISCOVERY_TIMEOUT 120)
    endif()
endfunction()
