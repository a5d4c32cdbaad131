# A product: its test program, its own board models and its tests, from one call in the
# product's folder. Every product gets a station-sim of its own (station-sim-<name>; the
# product picked with STATION_TEST_PROGRAM is plain station-sim) and, on the ARM build, a
# station of its own (station-<name>), so several products build side by side.
#
#   station_add_product(name SOURCES files... [MODELS files...] [TESTS files...])
#
# MODELS are the product's simulation models (registered under `name`, sim/model_sets.h);
# TESTS become test_product_<name>, linked with the program, its models and the suite's
# fixture. The executables and tests are made once the tools and the suite are defined
# (station_products_of_kind below); the test program and its models right away.

function(station_check_product_name name)
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "product name '${name}' is not an identifier "
                            "(letters, digits and _, not starting with a digit)")
    endif()
    get_property(known GLOBAL PROPERTY STATION_PRODUCTS)
    if(name IN_LIST known)
        message(FATAL_ERROR "product '${name}' is defined twice (${CMAKE_CURRENT_SOURCE_DIR})")
    endif()
endfunction()

function(station_add_product name)
    cmake_parse_arguments(ARG "" "" "SOURCES;MODELS;TESTS" ${ARGN})
    station_check_product_name(${name})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "product '${name}' has no SOURCES")
    endif()
    station_add_test_program(${name} ${ARG_SOURCES})
    if(ARG_MODELS)
        station_add_sim_models(${name} ${ARG_MODELS})
    endif()
    set_property(GLOBAL APPEND PROPERTY STATION_PRODUCTS ${name})
    set_property(GLOBAL PROPERTY STATION_PRODUCT_TESTS_${name} ${ARG_TESTS})
endfunction()

# station_add_products_below(dir): every folder below `dir` with a CMakeLists.txt is a product.
function(station_add_products_below dir)
    file(GLOB children RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
            add_subdirectory(${dir}/${child})
        endif()
    endforeach()
endfunction()
