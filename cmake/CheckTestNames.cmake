# Fails when a test executable lists a table-driven test by row number or prints its parameter
# as raw bytes: every row of a table needs a readable name (a `name` field, a name generator in
# INSTANTIATE_TEST_SUITE_P, and a PrintTo that prints the name).
#
#   cmake -DTEST_EXECUTABLE=<file> -P CheckTestNames.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                RESULT_VARIABLE code OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed:\n${errors}")
endif()

string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(unreadable "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.")
        set(suite ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  ([^ ]+/[0-9]+)( |$)")
        string(APPEND unreadable "    ${suite}.${CMAKE_MATCH_1} (a row number)\n")
    elseif(line MATCHES "^  ([^ ]+) .*GetParam\\(\\) = [0-9]+-byte object <")
        string(APPEND unreadable "    ${suite}.${CMAKE_MATCH_1} (printed as raw bytes)\n")
    endif()
endforeach()
if(unreadable)
    message("Table-driven tests without readable case names:\n${unreadable}"
            "Give the case struct a `name`, pass INSTANTIATE_TEST_SUITE_P a generator that "
            "returns it, and print the case by its name, next to the table:\n"
            "    void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }")
    message(FATAL_ERROR "Unreadable test names in ${TEST_EXECUTABLE}")
endif()
