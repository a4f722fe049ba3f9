# A fuzz target that keeps its files in a scratch folder makes it under $TMPDIR and
# leaves nothing behind: given a TMPDIR that is a file it cannot start; given an empty
# folder, the folder is empty again after a short run.
#   cmake -DFUZZER=<target> -DCORPUS=<folder> -DWORK=<scratch folder> -P scratchfolder.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)
file(WRITE ${WORK}/not-a-folder "")

execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/not-a-folder
                        ${FUZZER} -runs=1 ${CORPUS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ran with TMPDIR a file: it keeps its files elsewhere\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${FUZZER} -runs=20 ${CORPUS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}):\n${out}")
endif()
file(GLOB left ${WORK}/tmp/*)
if(left)
  message(FATAL_ERROR "${FUZZER} left ${left} in its TMPDIR")
endif()
message("${FUZZER}: its scratch folder under TMPDIR, removed after the run")
