# Writes OUTPUT, gzip-compressed as Debian wants its manual pages and
# changelogs (gzip -n -9: no name or time stamp inside, so the bytes depend on
# the text alone), from SOURCE or from what `PROGRAM ARGUMENT` prints.
# cmake -DGZIP=... -DOUTPUT=... (-DSOURCE=... | -DPROGRAM=... -DARGUMENT=...) -P Compressed.cmake
if(PROGRAM)
  set(text ${OUTPUT}.text)
  execute_process(COMMAND ${PROGRAM} ${ARGUMENT} OUTPUT_FILE ${text} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} failed: ${status}")
  endif()
else()
  set(text ${SOURCE})
endif()
execute_process(COMMAND ${GZIP} -n -9 -c ${text} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of ${text} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
