# Helpers shared by every area.

# velun_gtest(<name> LABEL <area> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#             [PER_TEST <suites...>])
#
# One GoogleTest executable. Each of its suites becomes a CTest test "<name>:<Suite>"
# carrying the area label, so `ctest -L <area>` runs one area and `ctest -R <Suite>`
# one suite; the suites in PER_TEST give a CTest test per test instead (see
# cmake/VelunGTestSuites.cmake). Does nothing in the fuzz and bench builds.
function(velun_gtest name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;ENV;PER_TEST" ${ARGN})
  if(NOT VELUN_TESTS)
    return()
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "velun_gtest(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(VELUN_SANITIZE)
    # The test sources themselves are not optimised: the libraries they test are (-O1),
    # and the many assertion macros of a test file take the optimiser two to three
    # times as long to compile as they save in running.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # The tests run through a `cmake -E env` launcher that sets their environment.
  set(launcher ${CMAKE_COMMAND} -E env VELUN_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} ${T_ENV})
  # CTest lists the suites when it starts, not the build: a listing is a run of the
  # (sanitized) program. The list is made again when the program is newer than it.
  set(exe "$<TARGET_FILE:${name}>")
  set(list "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(script "${PROJECT_SOURCE_DIR}/cmake/VelunGTestSuites.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include}" CONTENT
"if(EXISTS [==[${exe}]==])
  if(NOT EXISTS [==[${list}]==] OR
     NOT [==[${list}]==] IS_NEWER_THAN [==[${exe}]==] OR
     NOT [==[${list}]==] IS_NEWER_THAN [==[${script}]==] OR
     NOT [==[${list}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${script}]==])
    velun_gtest_suites(
      EXECUTABLE [==[${exe}]==]
      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      LAUNCHER [==[${launcher}]==]
      LABEL [==[${T_LABEL}]==]
      TIMEOUT 600
      PER_TEST [==[${T_PER_TEST}]==]
      OUTPUT [==[${list}]==])
  endif()
  include([==[${list}]==])
else()
  add_test([==[${name}:NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# velun_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>])
#
# A libFuzzer target (fuzz build only). The test run gives it a short bounded smoke
# run over its seed corpus through CTest (label `fuzz`).
function(velun_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT VELUN_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  # The seed corpus is read-only input: new inputs go to a scratch folder.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}.scratch)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -runs=20000 -max_total_time=30 -timeout=10 -rss_limit_mb=2048
            ${scratch} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300
    FIXTURES_REQUIRED ${name}_scratch)
  add_test(NAME ${name}_scratch COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch})
  set_tests_properties(${name}_scratch PROPERTIES FIXTURES_SETUP ${name}_scratch LABELS fuzz)
endfunction()
