# Fails when a construction or tracing function of the optimised core has fewer prefetch
# instructions than it has prefetch sites in its source. GCC drops, without a word, every call to
# a function that does nothing but prefetch, so that the fetches ahead the sweeps and the merge
# are built on can vanish from the object code while every result stays right; only the speed
# shows it. Each site compiles to at least one instruction, more where a loop is unrolled.
# Run as a test: cmake -DLIBRARY=<archive> -DOBJDUMP=<objdump> -P CheckPrefetches.cmake
set(_sites
    "HeightField::Sweep(" 6
    "HeightField::AugmentTrees(" 5
    "HeightField::WalkCutPath(" 4
    "HeightField::CombineTrees(" 15
    "HeightField::CollapseEpsilonEdges(" 6
    # The flood is a template of two instances (a sink, a mesh), three sites each.
    "void HeightField::Flood<" 6)
execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${LIBRARY} OUTPUT_VARIABLE _code
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${LIBRARY}")
endif()
# One entry per function: its header line and its instructions up to the blank line after them.
string(REPLACE ";" "," _code "${_code}")
string(REGEX REPLACE "\n\n" ";" _functions "${_code}")
set(_failed FALSE)
list(LENGTH _sites _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _sites ${_i} _name)
  list(GET _sites ${_j} _least)
  set(_found FALSE)
  set(_count 0)
  foreach(_f IN LISTS _functions)
    string(FIND "${_f}" "<${_name}" _at)
    if(_at EQUAL -1)
      continue()
    endif()
    string(FIND "${_f}" "\n" _eol)
    string(SUBSTRING "${_f}" 0 ${_eol} _header)
    if(NOT _header MATCHES ">:$")
      continue()
    endif()
    set(_found TRUE)
    string(REGEX MATCHALL "\tprefetch[a-z0-9]*[ \t]" _fetches "${_f}")
    list(LENGTH _fetches _k)
    math(EXPR _count "${_count} + ${_k}")
  endforeach()
  if(NOT _found)
    message(SEND_ERROR "${_name}...) is not in ${LIBRARY}")
    set(_failed TRUE)
  elseif(_count LESS _least)
    message(SEND_ERROR "${_name}...) has ${_count} prefetch instructions, its source ${_least} sites")
    set(_failed TRUE)
  else()
    message(STATUS "${_name}...): ${_count} prefetch instructions for ${_least} sites")
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "prefetches are missing from the object code")
endif()
