# Installed binaries carry no debug information: every `cmake --install` (and CPack, and the
# wheel) strips them as `cmake --install --strip` does. The build tree keeps its debug
# information. -DFACE_FIT_INSTALL_STRIP=OFF installs them as built; a Debug build does so by
# default.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_strip_default OFF)
else()
  set(_strip_default ON)
endif()
option(FACE_FIT_INSTALL_STRIP "Strip the installed binaries" ${_strip_default})
if(FACE_FIT_INSTALL_STRIP)
  # One rule per component: an install of one component runs only that component's rules.
  foreach(_component Unspecified runtime development tools python)
    install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
                    set(CMAKE_INSTALL_DO_STRIP 1)
                  endif()" COMPONENT ${_component})
  endforeach()
endif()
