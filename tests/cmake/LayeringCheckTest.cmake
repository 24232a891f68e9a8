# Builds the layering fixture (tests/fixtures/layering) in a copy of its own
# and checks that the build stops where the layering is broken. Run by ctest:
#   cmake -DCASE=<case> -DROOT=<repository> -DWORK=<scratch folder>
#         -DGENERATOR=<generator> -DCXX=<compiler> -P LayeringCheckTest.cmake
# Cases:
#   DeclaredIncludeBuilds: High links Low and includes it; the build passes.
#   IncludeAddedLaterFailsTheNextBuild: High builds without Low, then a new
#     include of Low (still not linked) fails the next build, naming the
#     file, the include and the folder's CMakeLists.txt.
#   LinkAgainstTheOrderFailsConfiguring: High, listed before Low, links it.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(COPY ${ROOT}/tests/fixtures/layering/ DESTINATION ${WORK}/source)
set(source ${WORK}/source)
set(high_cpp ${source}/Vardelle/High/High.cpp)

# Sets `${out}_rc` and `${out}_text` (stdout and stderr) of one command.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out}_rc ${rc} PARENT_SCOPE)
  set(${out}_text "${text}" PARENT_SCOPE)
endfunction()

function(configure)
  run(configure ${CMAKE_COMMAND} -S ${source} -B ${WORK}/build -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DLARKSPAN_ROOT=${ROOT} ${ARGN})
  set(configure_rc ${configure_rc} PARENT_SCOPE)
  set(configure_text "${configure_text}" PARENT_SCOPE)
endfunction()

function(build)
  run(build ${CMAKE_COMMAND} --build ${WORK}/build)
  set(build_rc ${build_rc} PARENT_SCOPE)
  set(build_text "${build_text}" PARENT_SCOPE)
endfunction()

function(expect_success what rc text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed where it should pass:\n${text}")
  endif()
endfunction()

# The step failed, and its output holds every one of the given texts.
function(expect_failure what rc text)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${what} passed where it should fail:\n${text}")
  endif()
  # CMake wraps long message lines.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${text}")
  foreach(expected ${ARGN})
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} failed without saying \"${expected}\":\n${text}")
    endif()
  endforeach()
endfunction()

if(CASE STREQUAL "DeclaredIncludeBuilds")
  configure(-DHIGH_LINKS=VardelleLow)
  expect_success("Configuring" "${configure_rc}" "${configure_text}")
  build()
  expect_success("The build" "${build_rc}" "${build_text}")
elseif(CASE STREQUAL "IncludeAddedLaterFailsTheNextBuild")
  file(WRITE ${high_cpp} "int high_value() { return 2; }\n")
  configure(-DHIGH_LINKS=)
  expect_success("Configuring" "${configure_rc}" "${configure_text}")
  build()
  expect_success("The first build" "${build_rc}" "${build_text}")
  file(WRITE ${high_cpp} "#include \"Vardelle/Low/Low.h\"\n\nint high_value() { return low_value() + 1; }\n")
  build()
  # The compiler never gets to the file: the check runs first.
  expect_failure("The build after the new include" "${build_rc}" "${build_text}"
    "Vardelle/High/High.cpp: includes Vardelle/Low/Low.h"
    "Vardelle/High/CMakeLists.txt does not declare")
elseif(CASE STREQUAL "LinkAgainstTheOrderFailsConfiguring")
  configure(-DHIGH_LINKS=VardelleLow -DFOLDERS=High,Low)
  expect_failure("Configuring" "${configure_rc}" "${configure_text}"
    "Vardelle/High links Vardelle/Low, which comes after it")
else()
  message(FATAL_ERROR "No case ${CASE}")
endif()
