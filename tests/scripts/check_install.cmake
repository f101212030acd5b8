# Installs the build into a fresh prefix and fails unless exactly the expected
# files are there and the installed program runs from it.
#   -DBUILD_DIR=… -DPREFIX=… -DEXPECTED=a|b|… -DPROGRAM=bin/zentar4 -DVERSION=…
#   -DDESKTOP_ENTRY=share/applications/….desktop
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

# The menu entry starts the program with options of its own; they must stay
# options the program knows.
file(STRINGS ${PREFIX}/${DESKTOP_ENTRY} exec_line REGEX "^Exec=")
string(REGEX REPLACE "^Exec=" "" exec_line "${exec_line}")
separate_arguments(exec_line UNIX_COMMAND "${exec_line}")
list(POP_FRONT exec_line exec_program)
execute_process(COMMAND ${PREFIX}/bin/${exec_program} ${exec_line} --version
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL "zentar4 ${VERSION}\n")
  message(FATAL_ERROR "the menu entry's command '${exec_program} ${exec_line}' fails: ${result} ${errors}")
endif()
