# One library per source folder. Every .cpp in the folder belongs to it, so adding a source
# file needs no edit here. DEPS lists the libraries it uses (or Qt / system libraries); they
# must lie on lower layers (cmake/VornakLayers.cmake), and the build fails when one of the
# library's files includes a header of a library it does not reach through DEPS.
#
# A window library (UI) runs moc over its headers. The windows of a folder that holds GUI-free
# code live in src/ui/<folder>/ as a library of their own, <folder>_ui; folders that hold only
# windows are one UI library.
include(${CMAKE_CURRENT_LIST_DIR}/VornakLayers.cmake)
set(VORNAK_CHECK_LAYERING_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayering.cmake)
set(VORNAK_CHECK_TEST_NAMES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckTestNames.cmake)

function(vornak_library name)
    cmake_parse_arguments(ARG "UI" "" "DEPS;SOURCES_GLOB" ${ARGN})
    if(NOT ARG_SOURCES_GLOB)
        set(ARG_SOURCES_GLOB "*.cpp")
    endif()
    _vornak_check_deps(${name} "${ARG_DEPS}")
    set(sources)
    set(headers)
    foreach(pattern IN LISTS ARG_SOURCES_GLOB)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
        list(APPEND sources ${found})
        string(REGEX REPLACE "\\.cpp$" ".h" header_pattern "${pattern}")
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${header_pattern})
        list(APPEND headers ${found})
    endforeach()
    # A folder's main.cpp is its program's entry point, not part of its library; the program's
    # own check covers it (vornak_program).
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    _vornak_add_layering_check(${name} "${sources};${headers}")
    add_library(${name} STATIC ${sources})
    add_dependencies(${name} ${name}_layering)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_UI)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        vornak_host_event_loop_in_qt(${name})
    endif()
endfunction()

# In the sanitizer build, an executable carries the project's leak suppressions (the top
# CMakeLists.txt generates them); elsewhere this does nothing.
function(vornak_sanitizer_defaults target)
    if(VORNAK_LEAK_SUPPRESSIONS_SOURCE)
        target_sources(${target} PRIVATE ${VORNAK_LEAK_SUPPRESSIONS_SOURCE})
    endif()
endfunction()

# A program: an executable of <SOURCES> (its main.cpp) over the libraries in DEPS. Its sources
# may include the headers of what it links and of everything those reach, nothing else; the
# program stands above every layer, so it may link windows and a GUI-free front end together.
function(vornak_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    vornak_sanitizer_defaults(${name})
    set(checked ${name}_program)
    set(ours)
    foreach(dep IN LISTS ARG_DEPS)
        vornak_layer_of(${dep} dep_layer)
        if(NOT dep_layer EQUAL -1)
            list(APPEND ours ${dep})
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY VORNAK_DEPS_${checked} "${ours}")
    set_property(GLOBAL APPEND PROPERTY VORNAK_LIBRARIES ${checked})
    _vornak_add_layering_check(${checked} "${ARG_SOURCES}")
    add_dependencies(${name} ${checked}_layering)
endfunction()

# A program that links <target> runs Qt's event loop, which then hosts the engine's reactor:
# the link takes platform/QtHost.cpp in (nothing else names it).
function(vornak_host_event_loop_in_qt target)
    target_link_options(${target} INTERFACE "LINKER:--undefined=vornak_qt_host_anchor")
endfunction()

# One GoogleTest executable per tests/<folder>; every .cpp in it is part of the executable.
function(vornak_test_folder folder)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    set(target test_${folder})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} vornak_test_support GTest::gtest)
    vornak_sanitizer_defaults(${target})
    target_compile_definitions(${target} PRIVATE
        VORNAK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        VORNAK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # A CTest name is the test's gtest name: table rows name themselves, and the printed
    # parameter would only repeat that name.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
    add_test(NAME ${target}.ReadableCaseNames
        COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${target}>
                -P ${VORNAK_CHECK_TEST_NAMES_SCRIPT})
    set_tests_properties(${target}.ReadableCaseNames PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endfunction()

# Fails the configuration when <name> is not on a layer or names in DEPS a library of its own or
# a higher layer, a program's library, or (GUI-free) a Qt module that needs a display. Records
# the DEPS that are libraries of ours, for the include check.
function(_vornak_check_deps name deps)
    vornak_layer_of(${name} layer)
    if(layer EQUAL -1)
        message(FATAL_ERROR "Library ${name} is on no layer: add it to VORNAK_LAYERS in "
                            "cmake/VornakLayers.cmake, above every library it uses.")
    endif()
    set(ours)
    foreach(dep IN LISTS deps)
        if(name IN_LIST VORNAK_GUI_FREE_LIBRARIES AND dep MATCHES "^Qt6?::(.+)$")
            if(NOT "Qt${CMAKE_MATCH_1}" IN_LIST VORNAK_GUI_FREE_QT_MODULES)
                message(FATAL_ERROR "Library ${name} is GUI-free and may not link ${dep}: "
                                    "windows go into a window library (src/ui/<folder>/).")
            endif()
        endif()
        vornak_layer_of(${dep} dep_layer)
        if(dep_layer EQUAL -1)
            continue() # Qt, system and other outside libraries
        endif()
        if(dep IN_LIST VORNAK_PROGRAM_LIBRARIES)
            message(FATAL_ERROR "Library ${name} may not link ${dep}: only its program and "
                                "tests use ${dep}.")
        endif()
        if(NOT dep_layer LESS layer)
            message(FATAL_ERROR "Library ${name} may not link ${dep}: a library uses only "
                                "libraries of lower layers (cmake/VornakLayers.cmake).")
        endif()
        list(APPEND ours ${dep})
    endforeach()
    set_property(GLOBAL PROPERTY VORNAK_DEPS_${name} "${ours}")
    set_property(GLOBAL APPEND PROPERTY VORNAK_LIBRARIES ${name})
endfunction()

# Makes the build of <name> check every include of <files> first: a header of a library that
# <name> does not reach through its DEPS, or (GUI-free) a Qt Gui or Widgets header, fails the
# build with the file, the line and the rule. The rules file holds what the check needs; it is
# written once every library is known (the DEPS closure needs them all).
function(_vornak_add_layering_check name files)
    set(rules ${CMAKE_BINARY_DIR}/layering/${name}.cmake)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layering.stamp)
    set(source_root ${PROJECT_SOURCE_DIR}/src)
    set_property(GLOBAL PROPERTY VORNAK_FILES_${name} "${files}")
    set_property(GLOBAL PROPERTY VORNAK_SOURCE_ROOT_${name} ${source_root})
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DRULES=${rules} -DSTAMP=${stamp}
                -P ${VORNAK_CHECK_LAYERING_SCRIPT}
        DEPENDS ${VORNAK_CHECK_LAYERING_SCRIPT} ${rules} ${files}
        COMMENT "Checking the includes of ${name} against its layer"
        VERBATIM)
    # A target of its own, so that the check waits for nothing (the library's own custom
    # commands would wait for its DEPS to be built).
    add_custom_target(${name}_layering DEPENDS ${stamp})
endfunction()

# Sets <out> to <name> and every library of ours it reaches through DEPS.
function(_vornak_deps_closure name out)
    set(reached ${name})
    set(queue ${name})
    while(queue)
        list(POP_FRONT queue current)
        get_property(deps GLOBAL PROPERTY VORNAK_DEPS_${current})
        foreach(dep IN LISTS deps)
            if(NOT dep IN_LIST reached)
                list(APPEND reached ${dep})
                list(APPEND queue ${dep})
            endif()
        endforeach()
    endwhile()
    set(${out} "${reached}" PARENT_SCOPE)
endfunction()

# Writes the rules file of every library, at the end of the configuration. A file is rewritten
# only when its content changes, so an unchanged library is not checked again.
function(_vornak_write_layering_rules)
    set(qt_root "")
    if(TARGET Qt6::Core)
        get_target_property(qt_dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
        foreach(dir IN LISTS qt_dirs)
            if(dir MATCHES "^(.*)/QtCore$")
                set(qt_root ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endif()
    get_property(libraries GLOBAL PROPERTY VORNAK_LIBRARIES)
    foreach(library IN LISTS libraries)
        _vornak_deps_closure(${library} allowed)
        set(gui_free FALSE)
        if(library IN_LIST VORNAK_GUI_FREE_LIBRARIES)
            set(gui_free TRUE)
        endif()
        get_property(files GLOBAL PROPERTY VORNAK_FILES_${library})
        get_property(source_root GLOBAL PROPERTY VORNAK_SOURCE_ROOT_${library})
        file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layering/${library}.cmake @ONLY CONTENT [[
# Written by cmake/VornakLibrary.cmake; read by cmake/CheckLayering.cmake.
set(library "@library@")
set(allowed "@allowed@")
set(gui_free @gui_free@)
set(gui_free_qt_modules "@VORNAK_GUI_FREE_QT_MODULES@")
set(source_root "@source_root@")
set(qt_root "@qt_root@")
set(files "@files@")
]])
    endforeach()
endfunction()

get_property(_vornak_rules_scheduled GLOBAL PROPERTY VORNAK_LAYERING_RULES_SCHEDULED)
if(NOT _vornak_rules_scheduled)
    set_property(GLOBAL PROPERTY VORNAK_LAYERING_RULES_SCHEDULED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vornak_write_layering_rules)
endif()
