# Run by CTest, not by CMake: the include file that velun_gtest() writes calls
# velun_gtest_suites() before the tests start, whenever the test program is newer
# than the list it wrote last time.
#
# It asks the GoogleTest program for its tests (--gtest_list_tests) and writes one
# CTest test per suite, named "<program>:<Suite>", that runs the program over that
# suite alone. A started process costs a sanitized start and a leak check at its exit,
# far more than most tests themselves, so a suite shares one process.
#
# The suites named in PER_TEST (as the listing names them) run each test in a process of its own, named
# "<program>:<Suite>.<Test>": those whose library keeps state for the whole process,
# and those that wait on a peer's time-out, which then overlap with the other tests.
#
# The COST of a test is the number of tests it runs, so that CTest starts the larger
# suites first when it has no timings of an earlier run.

cmake_policy(VERSION 3.20)

function(velun_gtest_suites)
  cmake_parse_arguments(A "" "EXECUTABLE;WORKING_DIR;LABEL;TIMEOUT;OUTPUT" "LAUNCHER;PER_TEST" ${ARGN})
  get_filename_component(program "${A_EXECUTABLE}" NAME)
  execute_process(COMMAND ${A_LAUNCHER} "${A_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE result
    TIMEOUT 60)
  if(NOT result EQUAL 0)
    # A program that cannot list its tests becomes one failing test that says why.
    string(REPLACE "\n" " " why "${listing_errors}")
    file(WRITE "${A_OUTPUT}"
      "add_test([==[${program}:NOT_LISTED]==] ${CMAKE_COMMAND} -E echo [==[${program} --gtest_list_tests failed (${result}): ${why}]==])\n"
      "set_tests_properties([==[${program}:NOT_LISTED]==] PROPERTIES WILL_FAIL TRUE LABELS ${A_LABEL})\n")
    return()
  endif()

  # The listing: a suite line ("Suite." or "Prefix/Suite/0.", perhaps followed by
  # "  # TypeParam = ..."), then its tests indented by two blanks ("  Name" or
  # "  Name/0  # GetParam() = ...").
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(tests_${suite} "")
    elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
      list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  # Each word of the command bracket-quoted, so a folder with blanks stays one word.
  set(command "")
  foreach(word IN LISTS A_LAUNCHER ITEMS "${A_EXECUTABLE}")
    if(NOT word STREQUAL "")
      string(APPEND command " [==[${word}]==]")
    endif()
  endforeach()

  set(content "")
  foreach(suite IN LISTS suites)
    list(LENGTH tests_${suite} count)
    if(suite IN_LIST A_PER_TEST)
      set(runs "")
      foreach(test IN LISTS tests_${suite})
        list(APPEND runs "${suite}.${test}")
      endforeach()
      set(filters ${runs})
    else()
      set(runs "${suite}")
      set(filters "${suite}.*")
    endif()
    foreach(run filter IN ZIP_LISTS runs filters)
      set(name "${program}:${run}")
      string(APPEND content
        "add_test([==[${name}]==]${command} [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
        " LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} COST ${count})\n")
    endforeach()
  endforeach()
  file(WRITE "${A_OUTPUT}" "${content}")
endfunction()
