// The straightforward implementation of the camera estimate, the view, the projection, the
// coefficient solve, the fitting steps and the fit pipeline, kept as it was first written so
// that the fast path in src/ can be held to it. Calls between these functions are qualified
// with reference:: so that argument-dependent lookup cannot pick the src/ versions.

#include "reference/reference.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Dense>
#include <Eigen/QR>
#include <Eigen/SparseCore>

#include "camera/quaternion.h"
#include "camera/view_matrices.h"
#include "face_fit/fit_face68.h"
#include "fitting/fitting_steps.h"

namespace face_fit::reference {
// ---- src/camera/scaled_orthographic_camera.cc

scaled_orthographic_camera estimate_scaled_orthographic_camera(
    point2_list image_points, model_point_list model_points, bool is_viewport_upsidedown,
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

// ---- src/camera/view_params.cc

view_params view_params_from_camera(const scaled_orthographic_camera& camera, int width,
                                    int height) {
    const float s = camera.scale;
    view_params view;
    view.camera_type = camera_type::orthographic;
    view.frustum = {0.0f, static_cast<float>(width) / s, 0.0f, static_cast<float>(height) / s};
    view.orientation = quaternion_from_rotation(camera.rotation);
    view.tx = camera.tx;
    view.ty = camera.ty;
    view.tz = std::nullopt;
    view.fovy = std::nullopt;
    view.image_width = width;
    view.image_height = height;
    return view;
}

// ---- src/camera/affine_camera_from_view.cc

affine_camera affine_camera_from_view(const view_params& view, int width, int height) {
    const Eigen::Matrix4f pm = projection_matrix(view) * modelview_matrix(view);
    const Eigen::Matrix4f f = viewport_matrix(width, height) * pm;
    affine_camera camera;
    camera.topRows<2>() = f.topRows<2>();
    camera.row(2) << 0.0f, 0.0f, 0.0f, 1.0f;
    return camera;
}

// ---- src/camera/estimate_view.cc

void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine) {
    // The estimate takes copies, so the caller's points stay as they are.
    camera = reference::estimate_scaled_orthographic_camera(image_points, model_points, true, height);
    view = reference::view_params_from_camera(camera, width, height);
    affine = reference::affine_camera_from_view(view, width, height);
}

// ---- src/camera/project_points.cc

void project_points(const model_point_list& model_points, const view_params& view, int width,
                    int height, std::vector<float>& out) {
    out.clear();
    if (model_points.empty()) return;
    // The matrices depend on the view alone, so they are made once. The projection comes
    // first: a perspective view is checked for fovy before tz.
    const Eigen::Matrix4f p = projection_matrix(view);
    const Eigen::Matrix4f mv = modelview_matrix(view);
    const float w = static_cast<float>(width);
    const float hn = static_cast<float>(-height);
    const float h = static_cast<float>(height);
    out.reserve(2 * model_points.size());
    for (const model_point& point : model_points) {
        const Eigen::Vector4f x(point.x(), point.y(), point.z(), 1.0f);
        // Two products, MV first: P * (MV * X), not (P * MV) * X.
        const Eigen::Vector4f e = mv * x;
        const Eigen::Vector4f c = p * e;
        const float nx = c.x() / c.w();
        const float ny = c.y() / c.w();
        out.push_back((nx * 0.5f + 0.5f) * w + 0.0f);
        out.push_back((ny * 0.5f + 0.5f) * hn + h);
    }
}

void project_frontal(const model_point_list& model_points,
                     const scaled_orthographic_camera& camera, int width, int height,
                     std::vector<float>& out) {
    scaled_orthographic_camera frontal;
    frontal.rotation = Eigen::Matrix3f::Identity();
    frontal.tx = camera.tx;
    frontal.ty = camera.ty;
    frontal.scale = camera.scale;
    reference::project_points(model_points, reference::view_params_from_camera(frontal, width, height), width, height,
                   out);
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
    coeffs =
        reference::solve_coeffs_linear(model, camera, image_points, landmark_ids, std::move(base), reg_weight);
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

// ---- src/face_fit/refresh_shape.cc

void gather_model_points(const Eigen::VectorXf& shape, const std::vector<int>& landmark_ids,
                         model_point_list& model_points) {
    model_points.clear();
    for (const int d : landmark_ids) {
        model_points.emplace_back(shape[3 * d], shape[3 * d + 1], shape[3 * d + 2], 1.0f);
    }
}

void refresh_shape(const Eigen::VectorXf& identity_shape,
                   const Eigen::VectorXf& expression_offset,
                   const std::vector<int>& landmark_ids, Eigen::VectorXf& current_shape,
                   model_point_list& model_points) {
    current_shape = expression_offset + identity_shape;
    reference::gather_model_points(current_shape, landmark_ids, model_points);
}

// ---- src/face_fit/select_landmarks.cc

void select_landmarks(const float* landmarks, std::uint8_t use_all_landmarks,
                      const Eigen::VectorXf& current_shape, std::vector<int>& landmark_ids,
                      model_point_list& model_points) {
    // The jaw half on the side whose inner eye corner is farther from the nose bridge in the
    // image is the one turned towards the camera; the other half is often occluded.
    bool right_half = true;  // 0..8
    bool left_half = true;   // 8..16
    if (!use_all_landmarks) {
        const float x27 = landmarks[2 * 27], y27 = landmarks[2 * 27 + 1];
        const float d39 = std::pow(landmarks[2 * 39] - x27, 2.0f) +
                          std::pow(landmarks[2 * 39 + 1] - y27, 2.0f);
        const float d42 = std::pow(landmarks[2 * 42] - x27, 2.0f) +
                          std::pow(landmarks[2 * 42 + 1] - y27, 2.0f);
        right_half = d39 > d42;  // equality and NaN take 8..16
        left_half = !right_half;
    }

    landmark_ids.clear();
    for (int i = 0; i < 68; ++i) {
        const bool chosen = i >= 17 || (i <= 8 && right_half) || (i >= 8 && left_half);
        if (chosen) landmark_ids.push_back(i);
    }
    reference::gather_model_points(current_shape, landmark_ids, model_points);
}

// ---- src/face_fit/fit_face68.cc (fit_face68::fit, on a fitter passed in)

int fit(fit_face68& f, float* rotation_out, float* frontal_points_out, float* error_out,
        int width, int height, float* landmarks, int iterations,
        std::uint8_t use_all_landmarks) {
    if (!f.ready) return 1;

    reference::select_landmarks(landmarks, use_all_landmarks, f.current_shape, f.landmark_ids,
                                f.model_points);
    f.image_points.clear();
    for (const int d : f.landmark_ids) f.image_points.emplace_back(landmarks[2 * d], landmarks[2 * d + 1]);

    scaled_orthographic_camera camera{};
    view_params view;
    affine_camera affine;
    reference::estimate_view(width, height, f.image_points, f.model_points, camera, view, affine);
    reference::fit_expression_step(f.image_points, f.landmark_ids, affine, f.identity_shape,
                                   f.expression_model, f.expression_coeffs, f.expression_offset);
    reference::refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids,
                             f.current_shape, f.model_points);

    for (int i = 0; i < iterations; ++i) {
        reference::estimate_view(width, height, f.image_points, f.model_points, camera, view,
                                 affine);
        reference::fit_identity_step(f.image_points, f.landmark_ids, affine, f.expression_offset,
                                     f.shape_model, f.shape_coeffs, f.identity_shape);
        reference::fit_expression_step(f.image_points, f.landmark_ids, affine, f.identity_shape,
                                       f.expression_model, f.expression_coeffs,
                                       f.expression_offset);
        reference::refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids,
                                 f.current_shape, f.model_points);
    }

    rotation_out[0] = view.orientation.w;
    rotation_out[1] = view.orientation.x;
    rotation_out[2] = view.orientation.y;
    rotation_out[3] = view.orientation.z;

    std::vector<float> projected;
    reference::project_points(f.model_points, view, width, height, projected);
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
    reference::project_frontal(f.model_points, camera, width, height, frontal);
    for (std::size_t i = 0; i < f.landmark_ids.size(); ++i) {
        const int d = f.landmark_ids[i];
        frontal_points_out[2 * d] = frontal[2 * i];
        frontal_points_out[2 * d + 1] = frontal[2 * i + 1];
    }
    return 0;
}

}  // namespace face_fit::reference
