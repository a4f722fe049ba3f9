# A data file of several segments from mkdatafile (run by CTest with cmake -P):
# rows enough for a few hundred blocks, further segments of 60 blocks each, then the
# file checked and listed; then made again with --replace and larger segments, which
# must not trip over the first file's segments.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(rows "")
foreach(n RANGE 1 3000)
  math(EXPR scrambled "(${n} * 7919) % 100003")
  string(APPEND rows "${n}\tName ${scrambled}\tsome longer text to fill the record ${n}\n")
endforeach()
file(WRITE ${WORK}/rows.tsv "${rows}")
file(WRITE ${WORK}/d.txt "class T\n  field NR integer required\n  field NAME character 30\n"
  "  field TEXT character 60\n  index BYNR unique NR\n  index BYNAME NAME\n  rows rows.tsv\n")

function(build_and_check blocks)
  execute_process(COMMAND ${MK} --replace --segment-blocks ${blocks} ${WORK}/seg.df1 ${WORK}/d.txt
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mkdatafile --segment-blocks ${blocks} failed: ${rc}")
  endif()
  execute_process(COMMAND ${LS} --check --rows 3000 --class T ${WORK}/seg.df1
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lsdatafile --check failed (${rc}):\n${out}")
  endif()
  if(NOT out MATCHES "Data file [^\n]*: ([0-9]+) segment" OR CMAKE_MATCH_1 LESS 2)
    message(FATAL_ERROR "one segment only:\n${out}")
  endif()
  set(segments ${CMAKE_MATCH_1})
  if(NOT out MATCHES "class T [^\n]*: 3000 records" OR NOT out MATCHES "every index matches")
    message(FATAL_ERROR "rows lost or indexes wrong:\n${out}")
  endif()
  if(NOT out MATCHES "#1  NR=1  NAME=Name 7919  TEXT=some longer text to fill the record 1\n"
     OR NOT out MATCHES "#3000  NR=3000  NAME=Name 56289  TEXT=some longer text to fill the record 3000\n")
    message(FATAL_ERROR "the first or last row reads back otherwise:\n${out}")
  endif()
  # Every segment the header names is there; the one after the last is not.
  foreach(s RANGE 2 ${segments})
    if(NOT EXISTS ${WORK}/seg.df${s})
      message(FATAL_ERROR "segment ${s} missing")
    endif()
  endforeach()
  math(EXPR after "${segments} + 1")
  if(after LESS 10 AND EXISTS ${WORK}/seg.df${after})
    message(FATAL_ERROR "a segment file beyond the header's ${segments}")
  endif()
  message("segment blocks ${blocks}: ${segments} segments, every index matches")
endfunction()

build_and_check(60)
build_and_check(400)
file(REMOVE_RECURSE ${WORK})
