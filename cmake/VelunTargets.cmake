# Helpers shared by every area.

# velun_gtest(<name> LABEL <area> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>])
#
# One GoogleTest executable; each of its tests becomes a CTest test carrying the
# area label, so `ctest -L <area>` runs one area. Does nothing in the fuzz and
# bench builds.
function(velun_gtest name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;ENV" ${ARGN})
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
  # The environment travels through a `cmake -E env` launcher: gtest_discover_tests
  # flattens a list-valued ENVIRONMENT property, so only one variable would survive.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;VELUN_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};${T_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 600)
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
