# The station runtime as one library per layer. Layers only point down:
#
#   platform (the seam, per backend) -> hw -> drv (per backend) -> storage, link -> testapi
#   -> lightprobe -> pattern -> command -> core -> the test program and the executables
#
# Each layer sees only its own folder and the folders of the layers it declares, through an
# include root of its own (a directory holding a link to each such folder), so an include
# of a layer above fails to compile. tools/check_layers.sh checks the same rules on the
# sources, with the file and line of a wrong include.
#
# Only drv and platform are compiled per backend (sim, linux); the layers above them are
# compiled once and reach the backend only through the final link.

set(STATION_LAYER_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/layer_include)

# <out>: an include root that shows the source folder `folder` under its own name only.
function(station_folder_include_root folder out)
    string(REPLACE "/" "_" key ${folder})
    set(root ${STATION_LAYER_INCLUDE_ROOT}/${key})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# station_layer_headers(layer [DEPENDS layers...]): station_<layer>_headers, the include
# roots of the layer and of the layers it may include.
function(station_layer_headers layer)
    cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_INCLUDES" ${ARGN})
    station_folder_include_root(${layer} root)
    add_library(station_${layer}_headers INTERFACE)
    target_include_directories(station_${layer}_headers INTERFACE ${root} ${ARG_EXTRA_INCLUDES})
    foreach(dep ${ARG_DEPENDS})
        target_link_libraries(station_${layer}_headers INTERFACE station_${dep}_headers)
    endforeach()
endfunction()

# Compile settings of every station library.
function(station_runtime_options target)
    station_warnings(${target})
    # Number parsing must stay in single precision, step by step.
    target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# station_layer(layer [DEPENDS layers...] [PRIVATE_DEPENDS layers...]): station_<layer> from
# the sources below <layer>/, compiled once, linked with the layers it declares. A private dependency is
# seen by the layer's sources but not by the layers above it (the seam).
function(station_layer layer)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS;EXCLUDE;EXTRA_INCLUDES" ${ARGN})
    station_layer_headers(${layer} DEPENDS ${ARG_DEPENDS} EXTRA_INCLUDES ${ARG_EXTRA_INCLUDES})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    foreach(pattern ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX ${pattern})
    endforeach()
    if(NOT sources)
        # A layer of headers only (a folder being started).
        add_library(station_${layer} INTERFACE)
        target_link_libraries(station_${layer} INTERFACE station_${layer}_headers)
        return()
    endif()
    add_library(station_${layer} STATIC ${sources})
    target_link_libraries(station_${layer} PUBLIC station_${layer}_headers)
    foreach(dep ${ARG_PRIVATE_DEPENDS})
        target_link_libraries(station_${layer} PRIVATE station_${dep}_headers)
    endforeach()
    foreach(dep ${ARG_DEPENDS})
        # The backend layers are chosen by the executable's runtime, not here.
        if(TARGET station_${dep} AND NOT dep MATCHES "^(drv|platform)$")
            target_link_libraries(station_${layer} PUBLIC station_${dep})
        endif()
    endforeach()
    station_runtime_options(station_${layer})
endfunction()

# ---- The seam and the shared contracts ----

# platform/platform.h; the register accesses are each backend's platform/registers.h.
station_layer_headers(platform)
station_layer_headers(hw)
file(GLOB STATION_HW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/hw/*.cpp)
if(STATION_HW_SOURCES)
    add_library(station_hw STATIC ${STATION_HW_SOURCES})
    target_link_libraries(station_hw PUBLIC station_hw_headers)
    station_runtime_options(station_hw)
else()
    add_library(station_hw INTERFACE)
    target_link_libraries(station_hw INTERFACE station_hw_headers)
endif()

# ---- The layers, from the bottom up ----

station_layer_headers(drv DEPENDS hw)
station_layer(storage DEPENDS drv hw PRIVATE_DEPENDS platform)
station_layer(link DEPENDS drv hw)
station_layer(testapi DEPENDS storage link drv hw
              EXTRA_INCLUDES ${PROJECT_SOURCE_DIR}/testapi/include)
# The optical meter link's public header is testapi/include/lightprobe.h.
station_layer(lightprobe DEPENDS testapi link drv hw)
station_layer(pattern DEPENDS lightprobe testapi storage link drv hw)
station_layer(command DEPENDS pattern lightprobe testapi storage link drv hw)
# The program entry is the executables' own source, so that tests can drive the station.
station_layer(core DEPENDS command pattern lightprobe testapi storage link drv hw
              EXCLUDE "/core/main_entry\\.cpp$")

# station_add_backend(backend): station_platform_<backend>, station_drv_<backend> and
# station_runtime_<backend>, every layer linked on that backend.
function(station_add_backend backend)
    file(GLOB platform_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/${backend}/*.cpp)
    add_library(station_platform_${backend} STATIC ${platform_sources})
    target_include_directories(station_platform_${backend}
                               PUBLIC ${PROJECT_SOURCE_DIR}/platform/${backend}/include)
    target_link_libraries(station_platform_${backend} PUBLIC station_platform_headers)
    station_runtime_options(station_platform_${backend})

    file(GLOB drv_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/drv/*.cpp)
    add_library(station_drv_${backend} STATIC ${drv_sources})
    target_link_libraries(station_drv_${backend} PUBLIC station_drv_headers station_hw
                                                 PRIVATE station_platform_${backend})
    station_runtime_options(station_drv_${backend})

    add_library(station_runtime_${backend} INTERFACE)
    target_link_libraries(station_runtime_${backend} INTERFACE station_core station_drv_${backend}
                                                               station_platform_${backend} m)
endfunction()

# station_add_test_program(name sources...): a product's test program. It is an object
# library so that its hooks are always part of the link, whatever the order of libraries.
# It sees the public headers only: testapi/include (the Test API and the optical meter's).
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
    # The models see their own folder (<program>/sim) beside the board and the contracts.
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/sim)
    station_folder_include_root(${folder} models_root)
    target_include_directories(simmodels_${name} PUBLIC ${models_root})
    station_warnings(simmodels_${name})
endfunction()
