# Runs one README example: cmake -DEXAMPLE=program -DEXAMPLE_ARGS=list
# -DEXPECTED_OUTPUT=file -P RunExample.cmake. It must exit 0 and print
# exactly the expected file.
execute_process(COMMAND "${EXAMPLE}" ${EXAMPLE_ARGS}
  OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} exited with ${result}; it printed:\n${output}")
endif()
file(READ "${EXPECTED_OUTPUT}" expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} printed:\n${output}\ninstead of:\n${expected}")
endif()
