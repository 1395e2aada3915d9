#pragma once
// The morphable model compiled into the library, the shape modes of the full fit and the
// action shapes of the expression activations. The definitions are generated at build time
// from the raw little-endian float32 files of the model directory (the shape-mode and
// action-shape files from src/model/data when that folder lacks them).
//
// Legend (V = 68 vertices, shape vectors x, y, z per vertex):
//   shape_mean_table          204             mean identity shape
//   shape_basis_table         204 x 199       row-major: entry (r, c) at 199 r + c
//   shape_variance_table      199             variance per identity component, descending
//   expression_mean_table     204             mean expression offset (not zero)
//   expression_basis_table    204 x 29        row-major: entry (r, c) at 29 r + c
//   expression_variance_table 29              variance per expression component, descending
//   shape_modes_basis_table   204 x 10        row-major: entry (r, c) at 10 r + c; mm of
//                                             landmark displacement per mm of mode c
//   shape_modes_sd_table      10              standard deviation per shape mode, mm
//   action_shapes_table       33 x 204        row k: the displacement field of action
//                                             shape k (blendshape_names.h), x, y, z per
//                                             vertex, millimetres, at its full extent

namespace face_fit {

constexpr int model_vertex_count = 68;
constexpr int shape_vector_size = 3 * model_vertex_count;
constexpr int shape_table_components = 199;
constexpr int expression_table_components = 29;
constexpr int shape_modes_table_components = 10;
constexpr int action_shapes_table_count = 33;

extern const float shape_mean_table[shape_vector_size];
extern const float shape_basis_table[shape_vector_size * shape_table_components];
extern const float shape_variance_table[shape_table_components];
extern const float expression_mean_table[shape_vector_size];
extern const float expression_basis_table[shape_vector_size * expression_table_components];
extern const float expression_variance_table[expression_table_components];
extern const float shape_modes_basis_table[shape_vector_size * shape_modes_table_components];
extern const float shape_modes_sd_table[shape_modes_table_components];
extern const float action_shapes_table[action_shapes_table_count * shape_vector_size];

}  // namespace face_fit
