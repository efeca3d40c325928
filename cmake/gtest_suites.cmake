# Writes the CTest file that runs the test program one test suite per process.
# Run after each link of the program:
#   cmake -D TEST_EXECUTABLE=<program> -D CTEST_FILE=<file> -D TIMEOUT=<seconds> -P gtest_suites.cmake
# Starting the program costs about 50 ms (it loads some forty shared libraries); run once per
# test, that was a third of the suite's CPU time. A suite's tests run in order in one process,
# each test still on its own fixture; `ctest -R Suite` picks suites, and the program's own
# --gtest_filter picks single tests.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${errors}")
endif()

set(content "")
set(count 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite line is the suite's name and a dot, maybe followed by "  # TypeParam = ..."; the
  # indented lines below it are its tests.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
