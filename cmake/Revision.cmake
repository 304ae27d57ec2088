# Writes OUTPUT, a header that defines XB_REVISION: REVISION when it is set,
# else the commit of the source tree in SOURCE_DIR, else "unknown" (a source
# tree outside git). The file is written only when its text changes, so that
# only what includes it is compiled again after a commit.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... [-DREVISION=...] -P Revision.cmake
if(NOT REVISION)
  execute_process(
    COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE REVISION
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT REVISION)
    set(REVISION unknown)
  endif()
endif()
set(text "#define XB_REVISION \"${REVISION}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
