# The station runtime (every subsystem but the entry point and the test program) built
# against one platform backend: station_runtime_<backend>.
set(STATION_RUNTIME_DIRS core drv testapi pattern command storage lightprobe)

function(station_add_runtime backend)
    set(sources)
    foreach(dir ${STATION_RUNTIME_DIRS})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    # The program entry lives in its own library so that tests can drive it.
    list(FILTER sources EXCLUDE REGEX "/core/main_entry\\.cpp$")
    file(GLOB backend_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/${backend}/*.cpp)
    set(target station_runtime_${backend})
    add_library(${target} STATIC ${sources} ${backend_sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/testapi/include)
    string(TOUPPER ${backend} BACKEND)
    target_compile_definitions(${target} PUBLIC STATION_BACKEND_${BACKEND}=1)
    station_warnings(${target})
    target_link_libraries(${target} PUBLIC m)
    # Number parsing must stay in single precision, step by step.
    target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# station_add_test_program(name sources...): a product's test program. It is an object
# library so that its hooks are always part of the link, whatever the order of libraries.
function(station_add_test_program name)
    add_library(testprog_${name} OBJECT ${ARGN})
    target_include_directories(testprog_${name} PUBLIC ${PROJECT_SOURCE_DIR}/testapi/include)
    station_warnings(testprog_${name})
endfunction()

# station_add_sim_models(name sources...): the simulation models of test program `name`
# (sim/model_sets.h). An object library, so that its registration is always linked;
# station-sim built for that program links it, and so does any test that attaches them.
function(station_add_sim_models name)
    add_library(simmodels_${name} OBJECT ${ARGN})
    target_link_libraries(simmodels_${name} PUBLIC station_sim)
    station_warnings(simmodels_${name})
endfunction()
