# The layers of the tree and what each may include.
#
#   qvx_layer(TARGET LAYER)
#
# gives TARGET (a library or program of LAYER's folder) an include root of its own in the build,
# ${CMAKE_BINARY_DIR}/layers/LAYER, holding one link to the folder of each layer that LAYER may
# use: itself and the layers below it. An #include "viewer/..." in link/ then fails to compile
# ("No such file"), however the files are laid out. The root is PUBLIC, so what a program links
# brings the roots of those libraries' layers along, all of them below it.
#
# The order, lowest first: platform (OS layer) < link (camera link, knows no backend) < sim (the
# simulated camera, a backend) < backends (the table naming the backends) < pipeline (pixels,
# imaging, render threads) < desktop (what every windowed program shares) < output (save and
# print) < viewer < twain (the data source's view panel is the viewer's windows). sane and
# recorder stand beside them on desktop and see neither output, viewer nor twain.
#
# tests/, bench/ and tools/ stand above everything and include from the tree's root.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH QVX_TREE_ROOT)  # the tree, wherever it is built from
set(QVX_LAYER_CHAIN platform link sim backends pipeline desktop output viewer twain)
set(QVX_LAYER_BESIDE sane recorder)  # on top of desktop, beside output, viewer and twain

function(qvx_layer_folders layer out)
    list(FIND QVX_LAYER_CHAIN ${layer} at)
    if(at GREATER_EQUAL 0)
        list(SUBLIST QVX_LAYER_CHAIN 0 ${at} below)
        set(${out} ${below} ${layer} PARENT_SCOPE)
        return()
    endif()
    list(FIND QVX_LAYER_BESIDE ${layer} beside)
    if(beside LESS 0)
        message(FATAL_ERROR "qvx_layer: no layer named ${layer} (see cmake/layers.cmake)")
    endif()
    list(FIND QVX_LAYER_CHAIN desktop top)
    math(EXPR count "${top} + 1")
    list(SUBLIST QVX_LAYER_CHAIN 0 ${count} below)
    set(${out} ${below} ${layer} PARENT_SCOPE)
endfunction()

function(qvx_layer target layer)
    set(root ${CMAKE_BINARY_DIR}/layers/${layer})
    get_property(made GLOBAL PROPERTY QVX_LAYER_ROOT_${layer})
    if(NOT made)
        qvx_layer_folders(${layer} folders)
        file(REMOVE_RECURSE ${root})
        file(MAKE_DIRECTORY ${root})
        foreach(folder IN LISTS folders)
            file(CREATE_LINK ${QVX_TREE_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
        endforeach()
        set_property(GLOBAL PROPERTY QVX_LAYER_ROOT_${layer} TRUE)
    endif()
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# Fails the configuration when a target of a layer folder adds the tree's root (or a folder of
# the source tree) as an include folder: that would let it, and all that link it, include from
# any layer. Called once every folder has been added.
function(qvx_check_layers)
    foreach(folder IN ITEMS ${ARGN})
        get_property(targets DIRECTORY ${QVX_TREE_ROOT}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "UTILITY")
                continue()
            endif()
            set(dirs)
            foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
                get_target_property(found ${target} ${property})
                if(found)
                    list(APPEND dirs ${found})
                endif()
            endforeach()
            foreach(dir IN LISTS dirs)
                # The build folder may lie inside the tree (build-test/); the layer roots and
                # generated files there are fine.
                cmake_path(IS_PREFIX QVX_TREE_ROOT "${dir}" NORMALIZE in_tree)
                cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${dir}" NORMALIZE in_build)
                if(in_tree AND NOT in_build)
                    message(FATAL_ERROR "${target} (in ${folder}/) includes from ${dir}: a layer's "
                            "targets take their includes from qvx_layer() only (cmake/layers.cmake)")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()
