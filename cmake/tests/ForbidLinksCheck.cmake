# Configures the small graph of forbid_links/ once per case and checks that the layer rule lets
# a downward graph through and fails an upward link naming the rule and the chain that reached it.
#   cmake -DTIDEWELL_ROOT=<source root> -DWORK=<scratch folder> -P ForbidLinksCheck.cmake
cmake_minimum_required(VERSION 3.20)
set(cases
  "downward|0|"
  "upward-private|1|layer rule 'services link no program': services -> program via services -> program"
  "upward-interface|1|layer rule 'screens reach no service': screen -> services via screen -> view -> devices -> services"
  "unnamed|1|program must not link devices, it does through: program -> screen -> view -> devices")
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 shouldFail)
  list(LENGTH parts count)
  set(expected "")
  if(count GREATER 2)
    list(GET parts 2 expected)
  endif()
  file(REMOVE_RECURSE ${WORK}/${name})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${TIDEWELL_ROOT}/cmake/tests/forbid_links -B ${WORK}/${name} -DCASE=${name}
            -DTIDEWELL_ROOT=${TIDEWELL_ROOT}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(failed 0)
  if(NOT result EQUAL 0)
    set(failed 1)
  endif()
  if(NOT failed EQUAL shouldFail)
    message(SEND_ERROR "${name}: the configure returned ${result}, expected it to fail: ${shouldFail}\n${out}\n${err}")
    math(EXPR failures "${failures} + 1")
  elseif(expected)
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
    string(REPLACE ";" "," flat "${flat}")
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the failure does not say \"${expected}\":\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) wrong")
endif()
message(STATUS "every case as expected")
