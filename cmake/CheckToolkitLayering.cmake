# The toolkit and the arcball stand beside the core: they include none of its headers and link none
# of it, and the arcball's quaternion kit and controller include no GL either.
#   -DSOURCE=<source dir> -DLINKS=<file with the link libraries of the toolkit and arcball targets>
file(GLOB _core_headers RELATIVE "${SOURCE}/HeightField" "${SOURCE}/HeightField/*.h")
file(GLOB_RECURSE _beside "${SOURCE}/GLUT_toolkit/*.h" "${SOURCE}/GLUT_toolkit/*.cpp"
                          "${SOURCE}/arcball/*.h" "${SOURCE}/arcball/*.cpp")
set(_offenders "")
foreach(_f IN LISTS _beside)
  file(STRINGS "${_f}" _includes REGEX "#[ \t]*include[ \t]*[<\"]")
  foreach(_line IN LISTS _includes)
    foreach(_h IN LISTS _core_headers)
      if(_line MATCHES "[<\"/]${_h}[>\"]")
        list(APPEND _offenders "${_f} includes the core header ${_h}")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB _no_gl "${SOURCE}/arcball/Ball.*" "${SOURCE}/arcball/BallMath.*")
foreach(_f IN LISTS _no_gl)
  file(STRINGS "${_f}" _hits REGEX "#[ \t]*include[ \t]*[<\"](GL/|GLUT/|OpenGL/)")
  if(_hits)
    list(APPEND _offenders "${_f} includes GL")
  endif()
endforeach()

file(READ "${LINKS}" _links)
if(_links MATCHES "HeightField")
  list(APPEND _offenders "a toolkit or arcball target links the core: ${_links}")
endif()

if(_offenders)
  string(REPLACE ";" "\n" _report "${_offenders}")
  message(FATAL_ERROR "${_report}")
endif()
