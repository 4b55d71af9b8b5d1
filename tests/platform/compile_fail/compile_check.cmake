# Compiles one source with the firmware's flags and checks the outcome:
#   cmake -DCOMPILER=... -DFLAGS=a,b -DSOURCE=... -DEXPECT=pass|fail [-DMESSAGE=text] -P compile_check.cmake
# A failure must be the expected one: its diagnostics must contain MESSAGE.
string(REPLACE "," ";" FLAGS "${FLAGS}")
execute_process(
  COMMAND ${COMPILER} ${FLAGS} -fsyntax-only ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
get_filename_component(name ${SOURCE} NAME)
if(EXPECT STREQUAL "pass")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} should compile and does not:\n${err}")
  endif()
  message(STATUS "${name} compiles")
else()
  if(result EQUAL 0)
    message(FATAL_ERROR "${name} compiles, but must not")
  endif()
  if(MESSAGE AND NOT err MATCHES "${MESSAGE}")
    message(FATAL_ERROR "${name} fails, but not for the expected reason (${MESSAGE}):\n${err}")
  endif()
  message(STATUS "${name} is refused: ${MESSAGE}")
endif()
