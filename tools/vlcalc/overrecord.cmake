# Builds the sample data file and evaluates a calculation over its first pupil (run
# by CTest with cmake -P).
file(REMOVE ${OUT})
execute_process(COMMAND ${MK} ${OUT} ${DESC} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkdatafile failed: ${rc}")
endif()
execute_process(COMMAND ${CALC} --file ${OUT} --class SCHUELER --record 1
                        "con(NACHNAME, ', ', VORNAME, ' ', NR*1)"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
file(REMOVE ${OUT})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vlcalc failed: ${rc} ${out}")
endif()
message("RESULT=${out}")
