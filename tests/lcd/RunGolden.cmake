# One golden page (see LcdGolden.cmake): run with -DTOOL -DSCRIPT -DGOLDEN -DPLUGIN_DIR -DACTUAL
# and -DOPTIONS (further options, separated by "|").
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND ${TOOL} --frozen --plugin-dir ${PLUGIN_DIR} ${options} ${SCRIPT}
                OUTPUT_FILE ${ACTUAL}
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ostrel-lcd ended with ${status} on ${SCRIPT}:\n${errors}")
endif()

if("$ENV{OSTREL_UPDATE_GOLDEN}" STREQUAL "1")
  file(COPY_FILE ${ACTUAL} ${GOLDEN})
  message(STATUS "wrote ${GOLDEN}")
  return()
endif()

if(NOT EXISTS ${GOLDEN})
  message(FATAL_ERROR "no golden file ${GOLDEN}; run with OSTREL_UPDATE_GOLDEN=1 to write it")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GOLDEN} ${ACTUAL}
                RESULT_VARIABLE differ)
if(differ)
  # The differences go to the output as they are (a message would re-flow their blanks).
  execute_process(COMMAND diff -u ${GOLDEN} ${ACTUAL})
  message(FATAL_ERROR "the page differs from ${GOLDEN}; what the tool printed is in ${ACTUAL}")
endif()
