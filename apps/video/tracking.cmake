# Building blocks for video at camera speed: the box model that places a track's next box
# from its landmarks, the scene-cut detector, the ordered frame pipeline and the stop on
# SIGINT/SIGTERM (OpenCV and the standard library only), and a measurement tool over a real
# clip when dlib is installed. Included from apps/CMakeLists.txt after the test target.
if(NOT OpenCV_FOUND)
  return()
endif()
find_package(Threads REQUIRED)

add_library(face_fit_video_tracking STATIC
  "${CMAKE_CURRENT_LIST_DIR}/box_model.cc"
  "${CMAKE_CURRENT_LIST_DIR}/scene_cut.cc"
  "${CMAKE_CURRENT_LIST_DIR}/stop_signals.cc")
target_include_directories(face_fit_video_tracking PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_include_directories(face_fit_video_tracking SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(face_fit_video_tracking PUBLIC face_fit_video Threads::Threads)
target_compile_options(face_fit_video_tracking PRIVATE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>)

if(TARGET apps_tests)
  target_link_libraries(apps_tests PRIVATE face_fit_video_tracking)
  target_compile_definitions(apps_tests PRIVATE FACE_FIT_HAVE_VIDEO_TRACKING=1)
endif()

# Frames per second and pose difference of detecting every N frames against every frame,
# the 1-px box floor, the box model's geometry and the scene-cut distances, on a clip:
#   face-fit-track-bench CLIP [PREDICTOR]
# Not installed.
if(DLIB_FOUND)
  add_executable(face_fit_track_bench "${CMAKE_CURRENT_LIST_DIR}/track_bench.cc")
  set_target_properties(face_fit_track_bench PROPERTIES OUTPUT_NAME face-fit-track-bench)
  target_compile_definitions(face_fit_track_bench PRIVATE
    FACE_FIT_DLIB_PREDICTOR="${FACE_FIT_DLIB_PREDICTOR}")
  target_link_libraries(face_fit_track_bench PRIVATE face_fit_video_tracking face_fit
    opencv_videoio PkgConfig::DLIB blas lapack png jpeg z)
  target_compile_options(face_fit_track_bench PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>)
endif()
