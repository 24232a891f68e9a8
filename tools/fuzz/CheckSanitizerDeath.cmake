# Runs fuzz_SanitizerCheck on an input that overflows a buffer: the run must
# fail, and the loop's sanitizer hook must have kept that input.
#   cmake -DDRIVER=<fuzz_SanitizerCheck> -DDIR=<work folder> -P CheckSanitizerDeath.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
set(input "overflow by one byte")
file(WRITE "${DIR}/input" "${input}")
execute_process(COMMAND "${DRIVER}" -seconds=0 "${DIR}/input" WORKING_DIRECTORY "${DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the overflowing input passed:\n${out}${err}")
endif()
if(NOT err MATCHES "AddressSanitizer")
  message(FATAL_ERROR "no AddressSanitizer report (status ${status}):\n${err}")
endif()
if(NOT EXISTS "${DIR}/crash-input")
  message(FATAL_ERROR "the sanitizer's stop kept no crash-input:\n${err}")
endif()
file(READ "${DIR}/crash-input" kept)
if(NOT kept STREQUAL input)
  message(FATAL_ERROR "crash-input holds \"${kept}\", not the input that failed")
endif()
