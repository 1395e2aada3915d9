#include "fitting/fitting_steps.h"

#include <numeric>
#include <random>
#include <utility>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "support/allocating_steps.h"
#include "model/model_builders.h"

namespace face_fit {
namespace {

// A 68-vertex model whose components move the points by about one to three units per
// standard deviation, so fits under a camera of scale 2 are well away from rounding level
// whatever the units of the embedded tables are.
basis_model make_model(int components, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-50.0f, 50.0f);
    std::uniform_real_distribution<float> dir(-1.0f, 1.0f);
    std::uniform_real_distribution<float> var(0.5f, 4.0f);
    Eigen::VectorXf mean(204);
    for (Eigen::Index i = 0; i < mean.size(); ++i) mean(i) = pos(rng);
    Eigen::MatrixXf basis(204, components);
    for (Eigen::Index i = 0; i < basis.size(); ++i) basis.data()[i] = dir(rng);
    Eigen::VectorXf variances(components);
    for (Eigen::Index i = 0; i < components; ++i) variances(i) = var(rng);
    return basis_model(mean, basis, variances);
}

// The part of the fitter's state that the two steps read and write, set up as after a clear.
struct fit_state {
    basis_model shape_model;
    basis_model expression_model;
    std::vector<float> shape_coeffs = std::vector<float>(60, 0.0f);
    std::vector<float> expression_coeffs = std::vector<float>(29, 0.0f);
    Eigen::VectorXf identity_shape;
    Eigen::VectorXf expression_offset;

    fit_state(basis_model shape, basis_model expression)
        : shape_model(std::move(shape)),
          expression_model(std::move(expression)),
          identity_shape(shape_model.instance(shape_coeffs)),
          expression_offset(expression_model.instance(expression_coeffs)) {}

    static fit_state embedded() { return {build_shape_model(60), build_expression_model(29)}; }
    static fit_state hand_made() { return {make_model(60, 1), make_model(29, 2)}; }

    Eigen::VectorXf current_shape() const { return identity_shape + expression_offset; }

    void expression_step(const point2_list& pts, const std::vector<int>& ids,
                         const affine_camera& cam) {
        EXPECT_EQ(fit_expression_step(pts, ids, cam, identity_shape, expression_model,
                                      expression_coeffs, expression_offset),
                  0);
    }
    void identity_step(const point2_list& pts, const std::vector<int>& ids,
                       const affine_camera& cam) {
        EXPECT_EQ(fit_identity_step(pts, ids, cam, expression_offset, shape_model, shape_coeffs,
                                    identity_shape),
                  0);
    }
};

// A turned face about 200 pixels wide around (320, 240), whatever the units of the tables.
affine_camera face_camera(const Eigen::VectorXf& shape, float yaw) {
    const auto xs =
        Eigen::Map<const Eigen::VectorXf, 0, Eigen::InnerStride<3>>(shape.data(), shape.size() / 3);
    const float scale = 200.0f / (xs.maxCoeff() - xs.minCoeff());  // 2 for the hand-made models
    const Eigen::Matrix3f r = (Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) *
                               Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitX()))
                                  .toRotationMatrix();
    affine_camera cam = affine_camera::Zero();
    cam.topLeftCorner<2, 3>() = scale * r.topRows<2>();
    const Eigen::Vector3f centre(xs.mean(),
                                 Eigen::Map<const Eigen::VectorXf, 0, Eigen::InnerStride<3>>(
                                     shape.data() + 1, shape.size() / 3)
                                     .mean(),
                                 0.0f);
    cam.col(3).head<2>() = Eigen::Vector2f(320, 240) - cam.topLeftCorner<2, 3>() * centre;
    cam(2, 3) = 1.0f;
    return cam;
}

point2_list project(const affine_camera& cam, const Eigen::VectorXf& shape,
                    const std::vector<int>& ids) {
    point2_list pts;
    for (int d : ids) {
        const Eigen::Vector3f p = cam * shape.segment<3>(3 * d).homogeneous();
        pts.emplace_back(p.x(), p.y());
    }
    return pts;
}

std::vector<int> inner_and_left_jaw() {
    std::vector<int> ids(9);
    std::iota(ids.begin(), ids.end(), 0);
    for (int i = 17; i < 68; ++i) ids.push_back(i);
    return ids;
}

// Landmarks of a face with some identity and expression, displaced by a few pixels.
point2_list target_points(const fit_state& s, const affine_camera& cam,
                          const std::vector<int>& ids) {
    std::vector<float> id_c(60, 0.0f), ex_c(29, 0.0f);
    for (int i = 0; i < 10; ++i) id_c[i] = 0.8f * static_cast<float>((i % 3) - 1);
    for (int i = 0; i < 6; ++i) ex_c[i] = 0.6f * static_cast<float>(((i + 1) % 3) - 1);
    const Eigen::VectorXf truth = s.shape_model.instance(id_c) + s.expression_model.instance(ex_c);
    point2_list pts = project(cam, truth, ids);
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (auto& p : pts) p += point2(noise(rng), noise(rng));
    return pts;
}

// The objective both steps lower, each over its own coefficients: weighted squared image
// distance plus the two penalties.
double objective(const fit_state& s, const affine_camera& cam, const point2_list& pts,
                 const std::vector<int>& ids) {
    const point2_list proj = project(cam, s.current_shape(), ids);
    double e = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        e += (proj[i] - pts[i]).cast<double>().squaredNorm() / 3.0;
    for (float c : s.shape_coeffs) e += 30.0 * c * c;
    for (float c : s.expression_coeffs) e += 65.0 * c * c;
    return e;
}

TEST(FittingSteps, EachStepIsOneSolveAgainstTheOtherModel) {
    fit_state s = fit_state::hand_made();
    const std::vector<int> ids = inner_and_left_jaw();
    const affine_camera cam = face_camera(s.current_shape(), 0.4f);
    const point2_list pts = target_points(s, cam, ids);
    s.identity_step(pts, ids, cam);  // gives the identity a non-zero contribution

    const Eigen::VectorXf id_before = s.identity_shape;
    const std::vector<float> sc_before = s.shape_coeffs;
    s.expression_step(pts, ids, cam);
    EXPECT_EQ(s.expression_coeffs, solve_coeffs_linear(s.expression_model, cam, pts, ids,
                                                       s.expression_model.mean + id_before, 65.0f));
    EXPECT_EQ(s.expression_offset, s.expression_model.instance(s.expression_coeffs));
    EXPECT_EQ(s.identity_shape, id_before);
    EXPECT_EQ(s.shape_coeffs, sc_before);

    const Eigen::VectorXf ex_before = s.expression_offset;
    const std::vector<float> ec_before = s.expression_coeffs;
    s.identity_step(pts, ids, cam);
    EXPECT_EQ(s.shape_coeffs, solve_coeffs_linear(s.shape_model, cam, pts, ids,
                                                  ex_before + s.shape_model.mean, 30.0f));
    EXPECT_EQ(s.identity_shape, s.shape_model.instance(s.shape_coeffs));
    EXPECT_EQ(s.expression_offset, ex_before);
    EXPECT_EQ(s.expression_coeffs, ec_before);
}

TEST(FittingSteps, ResultIgnoresThePreviousCoefficients) {
    const std::vector<int> ids = inner_and_left_jaw();
    for (const fit_state& start : {fit_state::embedded(), fit_state::hand_made()}) {
        fit_state fresh = start;
        const affine_camera cam = face_camera(fresh.current_shape(), -0.3f);
        const point2_list pts = target_points(fresh, cam, ids);
        fresh.identity_step(pts, ids, cam);
        fresh.expression_step(pts, ids, cam);

        // Arrays of the wrong length and content before the step: 60 and 29 entries after it,
        // the same values as from the right-length arrays, and the same again on a repeat.
        for (std::size_t stale_len : {0u, 5u, 100u}) {
            SCOPED_TRACE(stale_len);
            fit_state s = start;
            s.shape_coeffs.assign(stale_len, 7.0f);
            s.expression_coeffs.assign(stale_len, -3.0f);
            s.identity_step(pts, ids, cam);
            s.expression_step(pts, ids, cam);
            ASSERT_EQ(s.shape_coeffs.size(), 60u);
            ASSERT_EQ(s.expression_coeffs.size(), 29u);
            EXPECT_EQ(s.shape_coeffs, fresh.shape_coeffs);
            EXPECT_EQ(s.expression_coeffs, fresh.expression_coeffs);

            const fit_state once = s;
            s.expression_step(pts, ids, cam);
            EXPECT_EQ(s.expression_coeffs, once.expression_coeffs);
            EXPECT_EQ(s.expression_offset, once.expression_offset);
            s.identity_step(pts, ids, cam);  // against the refitted expression
            const fit_state twice = s;
            s.identity_step(pts, ids, cam);
            EXPECT_EQ(s.shape_coeffs, twice.shape_coeffs);
            EXPECT_EQ(s.identity_shape, twice.identity_shape);
        }
    }
}

TEST(FittingSteps, ExpressionStepOnTheCurrentShapeKeepsTheMean) {
    const std::vector<int> ids = inner_and_left_jaw();
    for (fit_state s : {fit_state::embedded(), fit_state::hand_made()}) {
        const affine_camera cam = face_camera(s.current_shape(), 0.5f);
        s.expression_step(project(cam, s.current_shape(), ids), ids, cam);
        ASSERT_EQ(s.expression_coeffs.size(), 29u);
        for (float c : s.expression_coeffs) EXPECT_NEAR(c, 0.0f, 1e-4f);
        const float tol = 1e-5f * s.expression_model.mean.cwiseAbs().maxCoeff();
        EXPECT_LE((s.expression_offset - s.expression_model.mean).cwiseAbs().maxCoeff(), tol);
    }
}

TEST(FittingSteps, AlternatingStepsNeverRaiseTheObjective) {
    // Each step minimises the joint objective exactly over its own coefficients with the
    // other model's held in the base, so alternating them can only lower it.
    fit_state s = fit_state::hand_made();
    std::vector<int> ids(68);
    std::iota(ids.begin(), ids.end(), 0);
    const affine_camera cam = face_camera(s.current_shape(), 0.7f);
    const point2_list pts = target_points(s, cam, ids);
    double previous = objective(s, cam, pts, ids);
    const double start = previous;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        s.expression_step(pts, ids, cam);
        const double after_expression = objective(s, cam, pts, ids);
        EXPECT_LE(after_expression, previous * (1.0 + 1e-5));
        s.identity_step(pts, ids, cam);
        previous = objective(s, cam, pts, ids);
        EXPECT_LE(previous, after_expression * (1.0 + 1e-5));
    }
    EXPECT_LT(previous, 0.5 * start);
}

}  // namespace
}  // namespace face_fit
