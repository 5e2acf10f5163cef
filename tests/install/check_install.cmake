# Installs the build tree BUILD into a fresh folder PREFIX and fails unless
# each program of PROGRAMS (comma-separated) arrived in PREFIX/bin as an
# executable file.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(p IN LISTS programs)
  if(NOT EXISTS ${PREFIX}/bin/${p} OR IS_DIRECTORY ${PREFIX}/bin/${p})
    message(FATAL_ERROR "${p} is not in ${PREFIX}/bin")
  endif()
  execute_process(COMMAND test -x ${PREFIX}/bin/${p} RESULT_VARIABLE notx)
  if(NOT notx EQUAL 0)
    message(FATAL_ERROR "${PREFIX}/bin/${p} is not executable")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
