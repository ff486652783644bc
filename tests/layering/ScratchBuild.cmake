# Builds a two-library copy of the project's layout with the project's own library functions
# and shows that the layers hold in the build itself: an upward include fails the build with
# the file, the line and the rule; without it the same tree builds; an upward DEPS fails the
# configuration.
#
#   cmake -DVORNAK_ROOT=<project> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         [-DMAKE_PROGRAM=<ninja>] [-DCXX_COMPILER=<compiler>] -P ScratchBuild.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK_DIR}/scratch)
set(build ${WORK_DIR}/scratch-build)
file(REMOVE_RECURSE ${tree} ${build})

file(WRITE ${tree}/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.25)
project(layering_scratch LANGUAGES CXX)
include(${VORNAK_ROOT}/cmake/VornakLibrary.cmake)
add_subdirectory(src/platform)
add_subdirectory(src/net)
]])
file(WRITE ${tree}/src/platform/CMakeLists.txt "vornak_library(platform)\n")
file(WRITE ${tree}/src/platform/Clock.h "#pragma once\nint ticks();\n")
file(WRITE ${tree}/src/net/CMakeLists.txt "vornak_library(net DEPS platform)\n")
file(WRITE ${tree}/src/net/Wire.h "#pragma once\n#include \"platform/Clock.h\"\nint wire();\n")
file(WRITE ${tree}/src/net/Wire.cpp "#include \"net/Wire.h\"\nint wire() { return ticks(); }\n")

set(upward "#include \"platform/Clock.h\"\n#include \"net/Wire.h\"\nint ticks() { return 1; }\n")
set(clean "#include \"platform/Clock.h\"\nint ticks() { return 1; }\n")

set(options -G ${GENERATOR} -DVORNAK_ROOT=${VORNAK_ROOT})
if(MAKE_PROGRAM)
    list(APPEND options -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(CXX_COMPILER)
    list(APPEND options -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${what}_code ${code} PARENT_SCOPE)
    set(${what}_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_in output text what)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what}: expected \"${text}\" in:\n${output}")
    endif()
endfunction()

# An upward include: platform's source includes a header of net.
file(WRITE ${tree}/src/platform/Clock.cpp "${upward}")
run(configure ${CMAKE_COMMAND} -S ${tree} -B ${build} ${options})
if(NOT configure_code EQUAL 0)
    message(FATAL_ERROR "The scratch tree did not configure:\n${configure_output}")
endif()
run(upward ${CMAKE_COMMAND} --build ${build})
if(upward_code EQUAL 0)
    message(FATAL_ERROR "The build passed with an upward include:\n${upward_output}")
endif()
expect_in("${upward_output}"
          [[src/platform/Clock.cpp:2: error: "net/Wire.h" is a header of net]]
          "The failed build")
expect_in("${upward_output}" "platform may include only the headers of platform:"
          "The failed build")

# The same tree without it builds.
file(WRITE ${tree}/src/platform/Clock.cpp "${clean}")
run(clean ${CMAKE_COMMAND} --build ${build})
if(NOT clean_code EQUAL 0)
    message(FATAL_ERROR "The clean scratch tree did not build:\n${clean_output}")
endif()

# A library that names a higher layer's library in DEPS fails the configuration.
file(WRITE ${tree}/src/platform/CMakeLists.txt "vornak_library(platform DEPS net)\n")
run(deps ${CMAKE_COMMAND} -S ${tree} -B ${build} ${options})
if(deps_code EQUAL 0)
    message(FATAL_ERROR "The configuration passed with an upward DEPS:\n${deps_output}")
endif()
expect_in("${deps_output}" "Library platform may not link net" "The failed configuration")

message("The build refuses an upward include and an upward DEPS.")
