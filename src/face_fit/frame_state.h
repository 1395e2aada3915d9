#pragma once
// The per-frame members of a fitter in one list: taking a snapshot, restoring it and the
// finiteness check all walk this list, so a member added here is covered by all three.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "camera/points.h"
#include "face_fit/fit_face68.h"
#include "model/basis_model.h"

namespace face_fit {

/// Calls fn(a.m, b.m) for each per-frame member m of fit_face68 (the models and `ready`
/// change only in fit_initial). `a` and `b` are a fitter or a fitter_snapshot.
template <typename A, typename B, typename Fn>
void for_each_frame_member(A& a, B& b, Fn&& fn) {
    fn(a.shape_coeffs, b.shape_coeffs);
    fn(a.expression_coeffs, b.expression_coeffs);
    fn(a.identity_shape, b.identity_shape);
    fn(a.expression_offset, b.expression_offset);
    fn(a.current_shape, b.current_shape);
    fn(a.model_points, b.model_points);
    fn(a.landmark_ids, b.landmark_ids);
    fn(a.image_points, b.image_points);
}

namespace detail {
// fit_face68's members in order: a member added to the class and not to the list above makes
// the sizes differ.
struct fit_face68_layout {
    bool ready;
    basis_model shape_model, expression_model;
    std::vector<float> shape_coeffs, expression_coeffs;
    Eigen::VectorXf identity_shape, expression_offset, current_shape;
    model_point_list model_points;
    std::vector<int> landmark_ids;
    point2_list image_points;
};
static_assert(sizeof(fit_face68) == sizeof(fit_face68_layout),
              "fit_face68 has a member that for_each_frame_member does not list");
}  // namespace detail

}  // namespace face_fit
