# Lists the tests of one GoogleTest program and writes the ctest file that
# runs them one suite per process: "<prefix><Suite>" runs
# `--gtest_filter=<Suite>.*`. Each process start costs a test program a
# fraction of a processor second (a window test's program up to a second and
# a half: the platform plugin, fonts, its first window), far more than most
# of its tests, so a process per test would spend most of the suite's time
# starting programs. A suite named in SPLIT_SUITES (or every suite, with
# "*") runs one process per test instead, named "<prefix><Suite>.<Test>".
# EXCLUDE: GoogleTest patterns ("Suite.Test*:Other.*") of tests that none of
# the entries runs.
#
# Included by the ctest file of the program's folder (larkspan_add_test)
# whenever the program is newer than the list, just before ctest runs.

# ctest reads this with no policies set: if(IN_LIST) needs them.
cmake_policy(VERSION 3.25)

# Quotes a value for the ctest file.
function(_larkspan_ctest_quote out value)
  if(value MATCHES "^[-./:=a-zA-Z0-9_]+$")
    set(${out} "${value}" PARENT_SCOPE)
  else()
    set(${out} "[==[${value}]==]" PARENT_SCOPE)
  endif()
endfunction()

# Appends to `script` in the caller's scope one ctest entry: its name, the
# --gtest_filter it runs, the number of tests it holds, and whether all of
# them are disabled. Reads the caller's A_* arguments and run_properties.
function(_larkspan_add_suite_entry name filter count disabled)
  _larkspan_ctest_quote(quoted_name "${name}")
  if(A_EXCLUDE)
    string(APPEND filter "-${A_EXCLUDE}")
  endif()
  set(command)
  foreach(word ${A_EXECUTOR} "${A_EXECUTABLE}" "--gtest_filter=${filter}")
    _larkspan_ctest_quote(quoted_word "${word}")
    string(APPEND command " ${quoted_word}")
  endforeach()
  # A suite may take its first test's limit and a tenth of it for each
  # further test: a hang is still caught, a long suite is not cut short.
  math(EXPR timeout "${A_TIMEOUT} + ${A_TIMEOUT} / 10 * (${count} - 1)")
  _larkspan_ctest_quote(quoted_dir "${A_WORKING_DIR}")
  string(APPEND script "add_test(${quoted_name}${command})\n")
  # The program prints "[ ALL SKIPPED ]" only when every test that ran was
  # skipped and none failed (tests/Support/SkippedRunNotice.cpp): ctest's
  # skip pattern wins over a failing exit, so it must not match a suite
  # that merely holds a skipped test.
  string(APPEND script "set_tests_properties(${quoted_name} PROPERTIES"
         " WORKING_DIRECTORY ${quoted_dir} SKIP_REGULAR_EXPRESSION [==[\\[ ALL SKIPPED \\]]==]"
         " TIMEOUT ${timeout} ${run_properties})\n")
  if(disabled)
    string(APPEND script "set_tests_properties(${quoted_name} PROPERTIES DISABLED TRUE)\n")
  endif()
  set(script "${script}" PARENT_SCOPE)
endfunction()

function(larkspan_write_suite_tests)
  cmake_parse_arguments(A "" "EXECUTABLE;WORKING_DIR;CTEST_FILE;DISCOVERY_TIMEOUT;TIMEOUT;EXCLUDE"
                        "EXECUTOR;RUNS;SPLIT_SUITES" ${ARGN})
  execute_process(
    COMMAND ${A_EXECUTOR} "${A_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIR}"
    TIMEOUT ${A_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${A_EXECUTABLE} failed (${result}):\n${output}${errors}")
  endif()

  # `--gtest_list_tests` prints each suite ("Suite.", "Prefix/Suite.",
  # "Typed/0.  # TypeParam = int") and under it its tests, indented by two
  # spaces ("  Test", "  Test/docx  # GetParam() = ..."). Suites in order of
  # first appearance; each suite's tests in a list of its own.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      if(NOT suite IN_LIST suites)
        list(APPEND suites "${suite}")
        set(tests_${key})
      endif()
    elseif(line MATCHES "^  ([^ #]+)( +#.*)?$" AND NOT suite STREQUAL "")
      list(APPEND tests_${key} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${A_EXECUTABLE} lists no tests:\n${output}")
  endif()

  # RUNS: for each run of the tests (offscreen, on X), the name of two
  # variables: <run>_PREFIX, the start of its test names, and
  # <run>_PROPERTIES, the rest of its set_tests_properties() call as text.
  set(script "")
  foreach(run IN LISTS A_RUNS)
    set(prefix "${${run}_PREFIX}")
    set(run_properties "${${run}_PROPERTIES}")
    foreach(suite IN LISTS suites)
      string(MAKE_C_IDENTIFIER "${suite}" key)
      set(tests ${tests_${key}})
      list(LENGTH tests count)
      set(enabled ${tests})
      list(FILTER enabled EXCLUDE REGEX "^DISABLED_")
      set(all_disabled FALSE)
      if(NOT enabled OR suite MATCHES "^DISABLED_|/DISABLED_")
        set(all_disabled TRUE)
      endif()
      if("*" IN_LIST A_SPLIT_SUITES OR suite IN_LIST A_SPLIT_SUITES)
        foreach(test IN LISTS tests)
          set(disabled FALSE)
          if(all_disabled OR test MATCHES "^DISABLED_")
            set(disabled TRUE)
          endif()
          _larkspan_add_suite_entry("${prefix}${suite}.${test}" "${suite}.${test}" 1 ${disabled})
        endforeach()
      else()
        _larkspan_add_suite_entry("${prefix}${suite}" "${suite}.*" ${count} ${all_disabled})
      endif()
    endforeach()
  endforeach()
  file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()
