// The straightforward implementation of the operations the fast path replaced (the camera
// estimate, the coefficient solve, the fitting steps) and the fit pipeline over them, kept
// as first written so that the fast path in src/ can be held to it. The pipeline calls the
// src/ versions of the operations the fast path left as they were (view, projection,
// landmark choice, shape refresh). Calls are qualified so that argument-dependent lookup
// cannot pick the other version.

#include "reference/reference.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Dense>
#include <Eigen/QR>
#include <Eigen/SparseCore>

#include "camera/affine_camera_from_view.h"
#include "camera/project_points.h"
#include "camera/view_params.h"
#include "face_fit/fit_face68.h"
#include "face_fit/refresh_shape.h"
#include "face_fit/select_landmarks.h"
#include "fitting/fitting_steps.h"

namespace face_fit::reference {
// ---- src/camera/scaled_orthographic_camera.cc

scaled_orthographic_camera estimate_scaled_orthographic_camera(point2_list image_points,
                                                               model_point_list model_points,
                                                               bool is_viewport_upsidedown,
                                                               std::optional<int> viewport_height) {
    // The missing-height error is checked first, so that it is raised before anything else
    // happens whatever the sequences hold; the length check follows, before any point is
    // flipped or the system is sized.
    if (is_viewport_upsidedown && !viewport_height) {
        throw std::runtime_error(
            "Error: If is_viewport_upsidedown is set to true, viewport_height needs to be given.");
    }
    if (image_points.size() != model_points.size()) {
        throw std::invalid_argument(
            "estimate_scaled_orthographic_camera: " + std::to_string(image_points.size()) +
            " image points but " + std::to_string(model_points.size()) + " model points");
    }

    // Flip our own copy so the camera maps into a frame with y up from the bottom edge.
    if (is_viewport_upsidedown) {
        const float height = static_cast<float>(*viewport_height);
        for (point2& p : image_points) {
            p.y() = height - p.y();
        }
    }

    // Rows 0 and 1 of an affine camera, k = (row 0, row 1), by linear least squares.
    const Eigen::Index n = static_cast<Eigen::Index>(image_points.size());
    Eigen::MatrixXf a = Eigen::MatrixXf::Zero(2 * n, 8);
    Eigen::VectorXf b(2 * n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const model_point& x = model_points[static_cast<std::size_t>(i)];
        const point2& u = image_points[static_cast<std::size_t>(i)];
        a.block<1, 4>(2 * i, 0) = x.transpose();
        a.block<1, 4>(2 * i + 1, 4) = x.transpose();
        b(2 * i) = u.x();
        b(2 * i + 1) = u.y();
    }
    const Eigen::Matrix<float, 8, 1> k = a.colPivHouseholderQr().solve(b);

    // Scale from the row lengths before they are normalised.
    const Eigen::Vector3f row0 = k.segment<3>(0);
    const Eigen::Vector3f row1 = k.segment<3>(4);
    const float scale = (row0.norm() + row1.norm()) * 0.5f;

    Eigen::Vector3f r0 = row0;
    Eigen::Vector3f r1 = row1;
    if (r0.squaredNorm() > 0.0f) r0.normalize();
    if (r1.squaredNorm() > 0.0f) r1.normalize();
    const Eigen::Vector3f r2 = r0.cross(r1);

    // Nearest orthogonal matrix; a reflection is turned into a rotation by negating the
    // third row of U, which negates the third row of R and keeps the two image rows.
    Eigen::Matrix3f m;
    m.row(0) = r0.transpose();
    m.row(1) = r1.transpose();
    m.row(2) = r2.transpose();
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3f u = svd.matrixU();
    const Eigen::Matrix3f v = svd.matrixV();
    Eigen::Matrix3f r = u * v.transpose();
    if (r.determinant() < 0.0f) {
        u.row(2) = -u.row(2);
        r = u * v.transpose();
    }

    scaled_orthographic_camera camera;
    camera.rotation = r;
    camera.tx = k(3) / scale;
    camera.ty = k(7) / scale;
    camera.scale = scale;
    return camera;
}

// ---- src/camera/estimate_view.cc

void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine) {
    // The estimate takes copies, so the caller's points stay as they are.
    camera =
        reference::estimate_scaled_orthographic_camera(image_points, model_points, true, height);
    view = face_fit::view_params_from_camera(camera, width, height);
    affine = face_fit::affine_camera_from_view(view, width, height);
}

// ---- src/fitting/solve_coeffs_linear.cc

std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count,
                                       std::optional<float> landmark_sigma,
                                       std::optional<float> model_sigma) {
    using Eigen::Index;
    using Eigen::MatrixXf;
    using Eigen::VectorXf;

    if (base_shape.size() == 0) base_shape = model.mean;

    const Index n = static_cast<Index>(image_points.size());
    const Index k = coeff_count ? *coeff_count : model.component_count();

    // V: the basis rows of each landmark's vertex, stacked 4 rows per landmark with a zero
    // fourth row, so the coefficients never move the homogeneous coordinate.
    MatrixXf basis_rows = MatrixXf::Zero(4 * n, k);
    for (Index i = 0; i < n; ++i) {
        const int d = landmark_ids[static_cast<std::size_t>(i)];
        basis_rows.block(4 * i, 0, 3, k) = model.rescaled_basis_rows(d).leftCols(k);
    }

    // P: block diagonal, one copy of the camera per landmark (zero entries stored too).
    std::vector<Eigen::Triplet<float>> triplets;
    triplets.reserve(static_cast<std::size_t>(12 * n));
    for (Index i = 0; i < n; ++i) {
        for (int rr = 0; rr < 3; ++rr) {
            for (int cc = 0; cc < 4; ++cc) {
                triplets.emplace_back(static_cast<int>(3 * i + rr), static_cast<int>(4 * i + cc),
                                      camera(rr, cc));
            }
        }
    }
    Eigen::SparseMatrix<float, Eigen::ColMajor, int> projection(static_cast<int>(3 * n),
                                                                static_cast<int>(4 * n));
    projection.setFromTriplets(triplets.begin(), triplets.end());

    // Weight of every equation: squares and their sum in double, narrowed before the division.
    const float s1 = landmark_sigma ? *landmark_sigma : std::sqrt(3.0f);
    const float s2 = model_sigma ? *model_sigma : 0.0f;
    const double d1 = static_cast<double>(s1);
    const double d2 = static_cast<double>(s2);
    const float w = 1.0f / static_cast<float>(d1 * d1 + d2 * d2);
    const VectorXf weights = VectorXf::Constant(3 * n, w);

    VectorXf y = VectorXf::Ones(3 * n);
    for (Index i = 0; i < n; ++i) {
        const point2& p = image_points[static_cast<std::size_t>(i)];
        y(3 * i) = p.x();
        y(3 * i + 1) = p.y();
    }

    VectorXf v = VectorXf::Ones(4 * n);
    for (Index i = 0; i < n; ++i) {
        const Index d = landmark_ids[static_cast<std::size_t>(i)];
        v.segment<3>(4 * i) = base_shape.segment<3>(3 * d);
    }

    const MatrixXf a = projection * basis_rows;
    const VectorXf b = projection * v - y;

    MatrixXf m = a.transpose() * weights.asDiagonal() * a;
    m.diagonal().array() += reg_weight;
    const VectorXf r = -(a.transpose() * weights.asDiagonal() * b);

    const Eigen::ColPivHouseholderQR<MatrixXf> qr(m);
    const VectorXf c = qr.solve(r);

    return std::vector<float>(c.data(), c.data() + c.size());
}

// ---- src/fitting/fitting_steps.cc

namespace {

// Shared body of the two steps: `base` already holds everything but this model's basis part.
void refit(const point2_list& image_points, const std::vector<int>& landmark_ids,
           const affine_camera& camera, Eigen::VectorXf base, const basis_model& model,
           float reg_weight, std::vector<float>& coeffs, Eigen::VectorXf& shape) {
    coeffs.clear();
    coeffs = reference::solve_coeffs_linear(model, camera, image_points, landmark_ids,
                                            std::move(base), reg_weight);
    shape = model.instance(coeffs);
}

}  // namespace

int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset) {
    Eigen::VectorXf base = expression_model.mean + identity_shape;
    refit(image_points, landmark_ids, camera, std::move(base), expression_model,
          expression_reg_weight, expression_coeffs, expression_offset);
    return 0;
}

int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape) {
    Eigen::VectorXf base = expression_offset + shape_model.mean;
    refit(image_points, landmark_ids, camera, std::move(base), shape_model, identity_reg_weight,
          shape_coeffs, identity_shape);
    return 0;
}

// ---- src/face_fit/fit_face68.cc (fit_face68::fit, on a fitter passed in)

int fit(fit_face68& f, float* rotation_out, float* frontal_points_out, float* error_out, int width,
        int height, float* landmarks, int iterations, std::uint8_t use_all_landmarks) {
    if (!f.ready) return 1;

    face_fit::select_landmarks(landmarks, use_all_landmarks, f.current_shape, f.landmark_ids,
                               f.model_points);
    f.image_points.clear();
    for (const int d : f.landmark_ids)
        f.image_points.emplace_back(landmarks[2 * d], landmarks[2 * d + 1]);

    scaled_orthographic_camera camera{};
    view_params view;
    affine_camera affine;
    reference::estimate_view(width, height, f.image_points, f.model_points, camera, view, affine);
    reference::fit_expression_step(f.image_points, f.landmark_ids, affine, f.identity_shape,
                                   f.expression_model, f.expression_coeffs, f.expression_offset);
    face_fit::refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                            f.model_points);

    for (int i = 0; i < iterations; ++i) {
        reference::estimate_view(width, height, f.image_points, f.model_points, camera, view,
                                 affine);
        reference::fit_identity_step(f.image_points, f.landmark_ids, affine, f.expression_offset,
                                     f.shape_model, f.shape_coeffs, f.identity_shape);
        reference::fit_expression_step(f.image_points, f.landmark_ids, affine, f.identity_shape,
                                       f.expression_model, f.expression_coeffs,
                                       f.expression_offset);
        face_fit::refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids,
                                f.current_shape, f.model_points);
    }

    rotation_out[0] = view.orientation.w;
    rotation_out[1] = view.orientation.x;
    rotation_out[2] = view.orientation.y;
    rotation_out[3] = view.orientation.z;

    std::vector<float> projected;
    face_fit::project_points(f.model_points, view, width, height, projected);
    float e = 0.0f;
    for (std::size_t i = 0; i < f.image_points.size(); ++i) {
        const int d = f.landmark_ids[i];
        const float px = projected[2 * i];
        const float py = projected[2 * i + 1];
        const float dx = f.image_points[i].x() - px;
        e += dx * dx;
        const float dy = f.image_points[i].y() - py;
        e += dy * dy;
        landmarks[2 * d] = px;
        landmarks[2 * d + 1] = py;
    }
    *error_out = e / static_cast<float>(projected.size());

    std::vector<float> frontal;
    face_fit::project_frontal(f.model_points, camera, width, height, frontal);
    for (std::size_t i = 0; i < f.landmark_ids.size(); ++i) {
        const int d = f.landmark_ids[i];
        frontal_points_out[2 * d] = frontal[2 * i];
        frontal_points_out[2 * d + 1] = frontal[2 * i + 1];
    }
    return 0;
}

}  // namespace face_fit::reference
