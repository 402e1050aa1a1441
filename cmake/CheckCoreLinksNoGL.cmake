# Fails when the core library links OpenGL, GLU or GLUT, or calls any of their functions.
# Run as a test: cmake -DLINKS=<link libraries> -DINTERFACE=<interface link libraries>
#                      -DLIBRARY=<archive> -DNM=<nm> -P CheckCoreLinksNoGL.cmake
# The link lists catch a target_link_libraries that pulls GL in; the archive's undefined symbols
# catch a call that would only fail (or succeed by accident) when the final program is linked.
set(_failed FALSE)
foreach(_list LINKS INTERFACE)
  foreach(_lib IN LISTS ${_list})
    if(_lib MATCHES "(^|[/:])(OpenGL|GLUT|GLU|GL|glut|libGL)([.:_]|$)")
      message(SEND_ERROR "the core links ${_lib} (${_list})")
      set(_failed TRUE)
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${NM} -u ${LIBRARY} OUTPUT_VARIABLE _undefined RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t](gl|glu|glut|glX)[A-Z][A-Za-z0-9_]*" _gl_calls "${_undefined}")
if(_gl_calls)
  list(REMOVE_DUPLICATES _gl_calls)
  message(SEND_ERROR "the core calls GL functions:${_gl_calls}")
  set(_failed TRUE)
endif()
if(NOT _failed)
  message(STATUS "the core links and calls no GL")
endif()
