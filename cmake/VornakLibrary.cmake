# One library per source folder. Every .cpp in the folder belongs to it, so adding a source
# file needs no edit here. DEPS lists the libraries one layer down (or Qt / system libraries);
# linking only downward keeps the layering honest.
function(vornak_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;SOURCES_GLOB" ${ARGN})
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
