# Every fuzz target built in the ordinary build with a main of its own that replays its seed
# corpus (fuzz/corpus/<target>/) and the inputs it once failed on
# (tests/data/fuzz-regressions/<target>/), one CTest test per target: a target that no longer
# runs through its own inputs fails the test command, in the plain and the sanitizer build.
set(VORNAK_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

function(vornak_fuzz_replay target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(${target}_replay ${VORNAK_FUZZ_DIR}/${target}.cpp
                                    ${VORNAK_FUZZ_DIR}/replay/ReplayMain.cpp)
    target_link_libraries(${target}_replay PRIVATE ${ARG_DEPS})
    vornak_sanitizer_defaults(${target}_replay)
    set(dirs ${VORNAK_FUZZ_DIR}/corpus/${target})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/data/fuzz-regressions/${target})
        list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/data/fuzz-regressions/${target})
    endif()
    add_test(NAME FuzzReplay.${target} COMMAND ${target}_replay ${dirs})
    set_tests_properties(FuzzReplay.${target} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()

vornak_fuzz_replay(scan_page_fuzzer DEPS analysis)
vornak_fuzz_replay(http_response_fuzzer DEPS net Qt6::Core)
vornak_fuzz_replay(http_keepalive_fuzzer DEPS net Qt6::Core)
vornak_fuzz_replay(h2_frames_fuzzer DEPS net Qt6::Core)
vornak_fuzz_replay(url_fuzzer DEPS net analysis)
vornak_fuzz_replay(key_file_fuzzer DEPS platform)
vornak_fuzz_replay(exclusion_file_fuzzer DEPS crawl)
if(TARGET widgets)
    vornak_fuzz_replay(picture_loader_fuzzer DEPS widgets)
endif()
