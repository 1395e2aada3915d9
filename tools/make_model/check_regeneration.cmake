# Runs make_model into WORK_DIR and compares its tables with COMMITTED_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${MAKE_MODEL}" "${WORK_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_model failed (${rc})")
endif()
foreach(name shape_mean shape_basis shape_variance
             expression_mean expression_basis expression_variance
             shape_modes_basis shape_modes_sd action_shapes)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files
            "${WORK_DIR}/${name}.f32" "${COMMITTED_DIR}/${name}.f32"
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name}.f32 differs from the committed table")
  endif()
endforeach()
message(STATUS "all tables reproduced byte for byte")
