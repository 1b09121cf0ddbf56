# Run at build time after a test program is linked: lists its GoogleTest
# suites and writes one ctest entry per suite, so that each suite runs in one
# process instead of one process per test (starting a sanitized program costs
# about half a second).
#   cmake -DTEST_EXE=... -DTEST_NAME=... -DOUT_FILE=... -DTIMEOUT=... -P gtest_suites.cmake
execute_process(COMMAND ${TEST_EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends at its dot (a typed or
  # parameterised suite carries a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${TEST_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT} LABELS [==[${TEST_NAME}]==])\n")
  endif()
endforeach()
file(WRITE "${OUT_FILE}" "${script}")
