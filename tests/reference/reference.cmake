# The straightforward implementation of the hot path, which the fast path is held to by the
# equivalence tests and measured against by the benchmarks.
if(NOT TARGET face_fit_reference)
  add_library(face_fit_reference STATIC "${CMAKE_CURRENT_LIST_DIR}/reference.cc")
  target_include_directories(face_fit_reference PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(face_fit_reference PUBLIC face_fit_core)
  # Same flags as the library's own objects, so that the two differ only in the code.
  target_compile_definitions(face_fit_reference PUBLIC EIGEN_FAST_MATH=0)
endif()
