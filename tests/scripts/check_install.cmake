# Installs the build into a fresh prefix and fails unless exactly the expected
# files are there and the installed program runs from it.
#   -DBUILD_DIR=… -DPREFIX=… -DEXPECTED=a|b|… -DPROGRAM=bin/zentar4 -DVERSION=…
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

file(GLOB_RECURSE found RELATIVE ${PREFIX} LIST_DIRECTORIES false ${PREFIX}/*)
list(SORT found)
string(REPLACE "|" ";" expected "${EXPECTED}")
list(SORT expected)
set(extra ${found})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
if(extra OR missing)
  string(REPLACE ";" "\n  " extra "${extra}")
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "installed files differ\nnot expected:\n  ${extra}\nmissing:\n  ${missing}")
endif()

execute_process(COMMAND ${PREFIX}/${PROGRAM} --version
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL "zentar4 ${VERSION}\n")
  message(FATAL_ERROR "installed ${PROGRAM} --version: ${result} '${output}' '${errors}'")
endif()
