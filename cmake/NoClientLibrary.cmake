# Fails when one of the programs BINARIES (a list) needs the client library:
# a dynamic section entry NEEDED libxbm_r. CONTROL, a program that does need
# it, shows that the check sees the library where it is needed.
#   cmake -DREADELF=... -DBINARIES=a;b -DCONTROL=c -P NoClientLibrary.cmake
function(needs_client_library binary result)
  execute_process(COMMAND ${READELF} -d ${binary} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${binary}: ${err}")
  endif()
  if(out MATCHES "\\(NEEDED\\)[^\n]*\\[libxbm_r")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

needs_client_library(${CONTROL} control)
if(NOT control)
  message(FATAL_ERROR "${CONTROL} needs libxbm_r, but the check does not see it")
endif()
foreach(binary IN LISTS BINARIES)
  needs_client_library(${binary} needed)
  if(needed)
    message(FATAL_ERROR "${binary} needs the client library libxbm_r")
  endif()
  message(STATUS "${binary}: no client library")
endforeach()
