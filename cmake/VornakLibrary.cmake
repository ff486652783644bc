# One library per source folder. Every .cpp in the folder belongs to it, so adding a source
# file needs no edit here. DEPS lists the libraries one layer down (or Qt / system libraries);
# linking only downward keeps the layering honest.
#
# A window library (UI) runs moc over its headers. A folder that holds both GUI-free code and
# windows keeps the windows in its ui/ subfolder as a second library, <folder>_ui (see
# vornak_ui_library); folders that hold only windows are one UI library.
function(vornak_library name)
    cmake_parse_arguments(ARG "UI" "" "DEPS;SOURCES_GLOB" ${ARGN})
    if(NOT ARG_SOURCES_GLOB)
        set(ARG_SOURCES_GLOB "*.cpp")
    endif()
    set(sources)
    foreach(pattern IN LISTS ARG_SOURCES_GLOB)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
        list(APPEND sources ${found})
    endforeach()
    # A folder's main.cpp is its program's entry point, not part of its library.
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_UI)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
endfunction()

# The windows of a folder that also holds GUI-free code: src/<folder>/ui/*.cpp become the
# library <folder>_ui, which may use the folder's own library and Qt Widgets.
function(vornak_ui_library folder)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    if(NOT VORNAK_BUILD_GUI OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ui)
        return()
    endif()
    vornak_library(${folder}_ui UI SOURCES_GLOB "ui/*.cpp" DEPS ${folder} ${ARG_DEPS})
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
    target_compile_definitions(${target} PRIVATE
        VORNAK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        VORNAK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()
