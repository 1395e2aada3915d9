#pragma once
// The fitter: the two basis models and the per-sequence state that carries the identity
// estimate from one frame to the next, and the three operations on it.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "camera/points.h"
#include "model/basis_model.h"

namespace face_fit {

constexpr int identity_component_count = 60;
constexpr int expression_component_count = 29;

/// The fitter's state; the operations are the free functions below.
struct fit_face68 {
    // Invariants after every call that returned 0: current_shape = identity_shape +
    // expression_offset; model_points[i] = (current_shape at landmark_ids[i], 1);
    // shape_coeffs has 60 entries and expression_coeffs 29.
    bool ready = false;
    basis_model shape_model;       ///< identity, 60 components once loaded
    basis_model expression_model;  ///< expression, 29 components once loaded
    /// identity coefficients, in std. deviations
    std::vector<float> shape_coeffs = std::vector<float>(identity_component_count, 0.0f);
    /// expression coefficients
    std::vector<float> expression_coeffs = std::vector<float>(expression_component_count, 0.0f);
    Eigen::VectorXf identity_shape;     ///< shape_model instance of shape_coeffs
    Eigen::VectorXf expression_offset;  ///< expression_model instance
    Eigen::VectorXf current_shape;      ///< identity_shape + expression_offset
    model_point_list model_points;      ///< current_shape at landmark_ids, w = 1
    std::vector<int> landmark_ids;      ///< landmarks in use, ascending
    point2_list image_points;           ///< caller's landmarks at landmark_ids
    // A new fitter is not ready, has 60 and 29 zero coefficients and everything else empty.
};

// The operations, defined with what they drive: fit_initial and fit_clear in
// load_morphable_model.cc, fit in fit_with_workspace.cc.

/// Builds the models and the initial shape; 0 when ready, 1 when loading failed.
/// `reserved` is not read.
int fit_initial(fit_face68& f, void* reserved);

/// Zeroes the coefficients and rebuilds the shapes; 1 when not ready.
int fit_clear(fit_face68& f);

/// Fits one frame (see face_fit.h for the buffers); 1 when not ready.
int fit(fit_face68& f, float* rotation_out, float* frontal_points_out, float* error_out, int width,
        int height, float* landmarks, int iterations, std::uint8_t use_all_landmarks);

}  // namespace face_fit
