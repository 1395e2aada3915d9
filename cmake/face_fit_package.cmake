# Debian packages (`make package`, or cpack -G DEB in a build folder): face-fit with the
# library, the public header, the CMake package and the pkg-config file, and face-fit-tools
# with face-fit and face-fit-dlib (built when dlib and OpenCV were found). Binaries are
# stripped; package dependencies come from dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME "face-fit")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "face_fit")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Fits a sparse 3D morphable face model to 68 facial landmarks")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB" CACHE STRING "CPack generators of `make package`")
mark_as_advanced(CPACK_GENERATOR)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET face_fit_cli)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "face_fit developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the library of the other package: dpkg-shlibdeps finds it in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "face-fit")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "face-fit-tools")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "The shared library libface_fit (C API: head pose, \
fitted and frontal landmarks, 3D shape),
its header face_fit/face_fit.h, the CMake package face_fit and the pkg-config file.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "The command-line tools of face_fit: face-fit fits \
landmark files and streams,
face-fit-dlib finds and fits the faces of images, videos and cameras.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "face-fit (= ${PROJECT_VERSION})")
if(TARGET face_fit_dlib)
  # The 68-point predictor that face-fit-dlib loads by default.
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", libdlib-data")
endif()

include(CPack)
cpack_add_component_group(library DISPLAY_NAME "face_fit library"
  DESCRIPTION "The shared library, its C header, CMake package and pkg-config file")
cpack_add_component_group(tools DISPLAY_NAME "face_fit tools"
  DESCRIPTION "face-fit (landmark files) and face-fit-dlib (images, video, cameras)")
cpack_add_component(runtime GROUP library)
cpack_add_component(development GROUP library DEPENDS runtime)
cpack_add_component(tools GROUP tools DEPENDS runtime)
