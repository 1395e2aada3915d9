# Install rules and package files: the public header, the versioned shared library with its
# SONAME links, the licence, a CMake package (imported target face_fit::face_fit) and a
# pkg-config file.
# The static face_fit_core and the internal headers stay in the build tree.

include(CMakePackageConfigHelpers)

# The installed package's target name also works for projects that add this tree with
# add_subdirectory or FetchContent.
add_library(face_fit::face_fit ALIAS face_fit)

set(FACE_FIT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/face_fit" CACHE STRING
    "Where the CMake package files of face_fit are installed, relative to the prefix")
mark_as_advanced(FACE_FIT_INSTALL_CMAKEDIR)

install(TARGETS face_fit EXPORT face_fit-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)

install(FILES "${PROJECT_SOURCE_DIR}/include/face_fit/face_fit.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/face_fit" COMPONENT development)

# The licence travels with the library (runtime component), in share/doc/face_fit.
set(FACE_FIT_LICENSE "MIT")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT runtime)

install(EXPORT face_fit-targets
  NAMESPACE face_fit::
  DESTINATION "${FACE_FIT_INSTALL_CMAKEDIR}"
  COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/face_fit-config.cmake.in"
  "${PROJECT_BINARY_DIR}/face_fit-config.cmake"
  INSTALL_DESTINATION "${FACE_FIT_INSTALL_CMAKEDIR}"
  PATH_VARS CMAKE_INSTALL_DOCDIR)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/face_fit-config-version.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/face_fit-config.cmake"
  "${PROJECT_BINARY_DIR}/face_fit-config-version.cmake"
  DESTINATION "${FACE_FIT_INSTALL_CMAKEDIR}"
  COMPONENT development)

# pkg-config file. The prefix is only known for sure at install time (`cmake --install
# --prefix` may change it), so the file is written then, with that prefix. Relative library
# and include folders are taken below ${prefix}; absolute ones are kept as they are.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(FACE_FIT_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(FACE_FIT_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
set(FACE_FIT_PC_PREFIX "@FACE_FIT_PC_PREFIX@")  # filled in by the install step below
configure_file("${PROJECT_SOURCE_DIR}/face_fit.pc.in"
               "${PROJECT_BINARY_DIR}/face_fit.pc.in" @ONLY)
install(CODE "
  set(FACE_FIT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/face_fit.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/face_fit.pc\" @ONLY)
  file(INSTALL DESTINATION \"${_pc_destination}\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pkgconfig/face_fit.pc\")
  " COMPONENT development)
