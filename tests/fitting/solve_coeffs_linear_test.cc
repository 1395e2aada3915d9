#include "support/allocating_steps.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <utility>

#include <gtest/gtest.h>
#include <Eigen/Cholesky>
#include <Eigen/Geometry>

#include "fitting/solve_coeffs.h"
#include "model/model_builders.h"

namespace face_fit {
namespace {

// Scaled orthographic camera as a 3x4 affine matrix: rows 0 and 1 are scale times the first
// two rotation rows plus the image translation, row 2 is (0, 0, 0, 1).
affine_camera make_camera(float yaw, float pitch, float roll, float scale, float tx, float ty) {
    const Eigen::Matrix3f r = (Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitZ()) *
                               Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) *
                               Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitX()))
                                  .toRotationMatrix();
    affine_camera cam = affine_camera::Zero();
    cam.topLeftCorner<2, 3>() = scale * r.topRows<2>();
    cam(0, 3) = tx;
    cam(1, 3) = ty;
    cam(2, 3) = 1.0f;
    return cam;
}

// A small model with arbitrary vertex and component counts, filled from a fixed seed.
basis_model make_model(int vertices, int components, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-50.0f, 50.0f);
    std::uniform_real_distribution<float> dir(-1.0f, 1.0f);
    std::uniform_real_distribution<float> var(0.5f, 4.0f);
    Eigen::VectorXf mean(3 * vertices);
    for (Eigen::Index i = 0; i < mean.size(); ++i) mean(i) = pos(rng);
    Eigen::MatrixXf basis(3 * vertices, components);
    for (Eigen::Index i = 0; i < basis.size(); ++i) basis.data()[i] = dir(rng);
    Eigen::VectorXf variances(components);
    for (Eigen::Index i = 0; i < components; ++i) variances(i) = var(rng);
    return basis_model(mean, basis, variances);
}

point2_list random_points(std::size_t n, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    point2_list pts(n);
    for (auto& p : pts) p = point2(u(rng), u(rng));
    return pts;
}

// Image points at the projections of a shape vector's vertices.
point2_list project(const affine_camera& cam, const Eigen::VectorXf& shape,
                    const std::vector<int>& ids) {
    point2_list pts;
    for (int d : ids) {
        const Eigen::Vector3f p = cam * shape.segment<3>(3 * d).homogeneous();
        pts.emplace_back(p.x(), p.y());
    }
    return pts;
}

// Minimiser of sum_i w |cam (b_i + B_i c) - (p_i, 1)|^2 + lambda |c|^2, formed landmark by
// landmark from each vertex's Jacobian in double precision and solved by Cholesky.
Eigen::VectorXd reference_solve(const basis_model& model, const affine_camera& cam,
                                const point2_list& pts, const std::vector<int>& ids,
                                const Eigen::VectorXf& base, double lambda, double w, int k) {
    const Eigen::Matrix<double, 3, 4> c = cam.cast<double>();
    Eigen::MatrixXd normal = lambda * Eigen::MatrixXd::Identity(k, k);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(k);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const int d = ids[i];
        const Eigen::MatrixXd jac =
            c.leftCols<3>() * model.rescaled_basis.block(3 * d, 0, 3, k).cast<double>();
        const Eigen::Vector3d target(pts[i].x(), pts[i].y(), 1.0);
        const Eigen::Vector3d residual =
            c * base.segment<3>(3 * d).cast<double>().homogeneous() - target;
        normal += w * jac.transpose() * jac;
        rhs -= w * jac.transpose() * residual;
    }
    return normal.ldlt().solve(rhs);
}

Eigen::VectorXd as_vector(const std::vector<float>& c) {
    return Eigen::Map<const Eigen::VectorXf>(c.data(), static_cast<Eigen::Index>(c.size()))
        .cast<double>();
}

double max_abs_diff(const std::vector<float>& c, const Eigen::VectorXd& ref) {
    EXPECT_EQ(static_cast<Eigen::Index>(c.size()), ref.size());
    if (static_cast<Eigen::Index>(c.size()) != ref.size()) return INFINITY;
    return (as_vector(c) - ref).cwiseAbs().maxCoeff();
}

// Tolerance for float-vs-double agreement, scaled by the size of the solution.
double tolerance(const Eigen::VectorXd& ref) { return 2e-4 * (1.0 + ref.cwiseAbs().maxCoeff()); }

// Camera scale at which a shape vector spans about 200 pixels across, so the tests on the
// embedded models do not depend on the units of its tables.
float face_scale(const Eigen::VectorXf& shape) {
    const auto xs =
        Eigen::Map<const Eigen::VectorXf, 0, Eigen::InnerStride<3>>(shape.data(), shape.size() / 3);
    return 200.0f / (xs.maxCoeff() - xs.minCoeff());
}

// The scale for the embedded models, from the mean face: the expression mean is an offset,
// not a face, and scaling by it would blow the expression components up far beyond any image.
float mean_face_scale() { return face_scale(build_shape_model(1).mean); }

struct small_case {
    basis_model model = make_model(7, 5, 11);
    std::vector<int> ids{0, 1, 2, 3, 4, 5, 6};
    affine_camera cam = make_camera(0.4f, -0.2f, 0.1f, 1.5f, 120.0f, 80.0f);
    point2_list pts = random_points(7, 20.0f, 200.0f, 12);
};

TEST(SolveCoeffsLinear, MatchesIndependentClosedForm) {
    // A general third camera row makes the third equation of each landmark count as well.
    affine_camera general = make_camera(0.3f, 0.5f, -0.7f, 2.0f, 50.0f, -30.0f);
    general.row(2) << 0.01f, -0.02f, 0.03f, 0.9f;
    struct row {
        const char* name;
        affine_camera cam;
        float reg;
        std::vector<int> ids;
        bool empty_base;
    };
    const row rows[] = {
        {"frontal", make_camera(0, 0, 0, 1.0f, 0, 0), 1.0f, {0, 1, 2, 3, 4, 5, 6}, true},
        {"turned", make_camera(0.9f, -0.3f, 0.2f, 3.0f, 100, 40), 65.0f, {6, 2, 4, 0}, true},
        {"strong penalty", make_camera(-0.5f, 0.1f, 0, 0.7f, 10, 5), 1000.0f, {1, 3, 5}, false},
        {"no penalty", make_camera(0.2f, 0.2f, 0.2f, 1.2f, 0, 0), 0.0f, {0, 1, 2, 3, 4, 5}, false},
        {"repeated vertex", make_camera(0.1f, 0, 0, 1.0f, 3, 4), 30.0f, {2, 2, 5, 1}, true},
        {"general third row", general, 5.0f, {0, 1, 2, 3, 4, 5, 6}, false},
    };
    const basis_model model = make_model(7, 5, 21);
    const Eigen::VectorXf other = model.instance({0.5f, -1.0f, 0.3f, 2.0f, -0.7f});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const point2_list pts = random_points(r.ids.size(), -60.0f, 60.0f, 22);
        const Eigen::VectorXf base = r.empty_base ? model.mean : other;
        const std::vector<float> c = solve_coeffs_linear(
            model, r.cam, pts, r.ids, r.empty_base ? Eigen::VectorXf() : other, r.reg);
        const Eigen::VectorXd ref =
            reference_solve(model, r.cam, pts, r.ids, base, r.reg, 1.0 / 3.0, 5);
        EXPECT_LE(max_abs_diff(c, ref), tolerance(ref));
    }
}

TEST(SolveCoeffsLinear, EmptyBaseIsTheModelMean) {
    for (const basis_model& model : {build_expression_model(29), build_shape_model(60)}) {
        std::vector<int> ids(68);
        std::iota(ids.begin(), ids.end(), 0);
        const affine_camera cam = make_camera(0.3f, 0.1f, -0.05f, mean_face_scale(), 320, 240);
        const point2_list pts = random_points(68, 100.0f, 400.0f, 3);
        const auto from_empty = solve_coeffs_linear(model, cam, pts, ids, Eigen::VectorXf(), 65);
        const auto from_mean = solve_coeffs_linear(model, cam, pts, ids, model.mean, 65);
        EXPECT_EQ(from_empty.size(), static_cast<std::size_t>(model.component_count()));
        EXPECT_EQ(from_empty, from_mean);
    }
}

TEST(SolveCoeffsLinear, NoPointsGivesZeros) {
    const basis_model model = build_shape_model(60);
    const auto c =
        solve_coeffs_linear(model, make_camera(0, 0, 0, 1, 0, 0), {}, {}, Eigen::VectorXf(), 30.0f);
    EXPECT_EQ(c, std::vector<float>(60, 0.0f));
}

TEST(SolveCoeffsLinear, PointsOnTheBaseProjectionGiveZeros) {
    // Integer camera, base and points: the residual is exactly zero, and so is the result.
    const basis_model model = make_model(6, 4, 5);
    Eigen::VectorXf base(18);
    for (int i = 0; i < 18; ++i) base(i) = static_cast<float>((i * 7) % 11 - 5);
    affine_camera cam;
    cam << 2, 0, 1, 10, 0, -3, 1, 20, 0, 0, 0, 1;
    const std::vector<int> ids{5, 0, 3, 1};
    const auto exact = solve_coeffs_linear(model, cam, project(cam, base, ids), ids, base, 1.0f);
    EXPECT_EQ(exact, std::vector<float>(4, 0.0f));

    // The embedded model at its mean, through a rotated camera: zero up to rounding.
    const basis_model expr = build_expression_model(29);
    std::vector<int> all(68);
    std::iota(all.begin(), all.end(), 0);
    const affine_camera turned = make_camera(0.6f, -0.2f, 0.1f, mean_face_scale(), 300, 200);
    const auto c = solve_coeffs_linear(expr, turned, project(turned, expr.mean, all), all,
                                       Eigen::VectorXf(), 65.0f);
    ASSERT_EQ(c.size(), 29u);
    for (float x : c) EXPECT_NEAR(x, 0.0f, 1e-4f);
}

TEST(SolveCoeffsLinear, WeightComesFromTheSigmas) {
    const small_case s;
    auto solve = [&](float reg, std::optional<float> ls, std::optional<float> ms) {
        return solve_coeffs_linear(s.model, s.cam, s.pts, s.ids, Eigen::VectorXf(), reg,
                                   std::nullopt, ls, ms);
    };
    auto reference = [&](float reg, double w) {
        return reference_solve(s.model, s.cam, s.pts, s.ids, s.model.mean, reg, w, 5);
    };
    // Defaults: sqrt(3) and 0, a weight of one third; either sigma may carry the sqrt(3).
    const auto defaults = solve(10.0f, std::nullopt, std::nullopt);
    EXPECT_EQ(defaults, solve(10.0f, std::sqrt(3.0f), 0.0f));
    EXPECT_EQ(defaults, solve(10.0f, 0.0f, std::sqrt(3.0f)));
    EXPECT_LE(max_abs_diff(defaults, reference(10.0f, 1.0 / 3.0)),
              tolerance(reference(10.0f, 1.0 / 3.0)));

    // Landmark sigma 1 is weight 1; the two sigmas add in squares.
    EXPECT_LE(max_abs_diff(solve(10.0f, 1.0f, std::nullopt), reference(10.0f, 1.0)),
              tolerance(reference(10.0f, 1.0)));
    EXPECT_LE(max_abs_diff(solve(10.0f, 1.0f, 1.0f), reference(10.0f, 0.5)),
              tolerance(reference(10.0f, 0.5)));

    // Doubling both sigmas quarters the data term: the same minimum as four times the penalty.
    const auto doubled = solve(10.0f, 2.0f * std::sqrt(3.0f), std::nullopt);
    const auto penalised = solve(40.0f, std::nullopt, std::nullopt);
    ASSERT_EQ(doubled.size(), penalised.size());
    for (std::size_t i = 0; i < doubled.size(); ++i)
        EXPECT_NEAR(doubled[i], penalised[i], 1e-5f * (1.0f + std::fabs(penalised[i])));
}

TEST(SolveCoeffsLinear, CoeffCountFitsOnlyTheLeadingComponents) {
    const small_case s;
    const int k = 3;
    const auto c = solve_coeffs_linear(s.model, s.cam, s.pts, s.ids, Eigen::VectorXf(), 5.0f, k);
    ASSERT_EQ(c.size(), static_cast<std::size_t>(k));
    const Eigen::VectorXd ref =
        reference_solve(s.model, s.cam, s.pts, s.ids, s.model.mean, 5.0, 1.0 / 3.0, k);
    EXPECT_LE(max_abs_diff(c, ref), tolerance(ref));

    // The components beyond k play no part: replacing them changes nothing.
    basis_model altered = s.model;
    altered.rescaled_basis.rightCols(2).setConstant(1e3f);
    EXPECT_EQ(solve_coeffs_linear(altered, s.cam, s.pts, s.ids, Eigen::VectorXf(), 5.0f, k), c);
}

TEST(SolveCoeffsLinear, LargerPenaltyGivesSmallerNorm) {
    const small_case s;
    double previous = INFINITY;
    for (float reg : {0.0f, 0.5f, 5.0f, 50.0f, 500.0f, 5000.0f}) {
        SCOPED_TRACE(reg);
        const auto c = solve_coeffs_linear(s.model, s.cam, s.pts, s.ids, Eigen::VectorXf(), reg);
        const double norm = as_vector(c).norm();
        EXPECT_LT(norm, previous);
        previous = norm;
    }
    // Without a penalty and with more equations than unknowns: plain weighted least squares.
    const auto free_fit = solve_coeffs_linear(s.model, s.cam, s.pts, s.ids, Eigen::VectorXf(), 0);
    const Eigen::VectorXd ref =
        reference_solve(s.model, s.cam, s.pts, s.ids, s.model.mean, 0.0, 1.0 / 3.0, 5);
    EXPECT_LE(max_abs_diff(free_fit, ref), tolerance(ref));
}

TEST(SolveCoeffsLinear, PermutingThePairsLeavesTheResult) {
    const basis_model model = build_expression_model(29);
    std::vector<int> ids(51);
    std::iota(ids.begin(), ids.end(), 17);
    const affine_camera cam = make_camera(-0.4f, 0.15f, 0.05f, mean_face_scale(), 320, 240);
    const point2_list pts = random_points(ids.size(), 150.0f, 450.0f, 9);
    const auto c = solve_coeffs_linear(model, cam, pts, ids, Eigen::VectorXf(), 65.0f);

    std::vector<std::size_t> order(ids.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(4));
    std::vector<int> shuffled_ids;
    point2_list shuffled_pts;
    for (std::size_t i : order) {
        shuffled_ids.push_back(ids[i]);
        shuffled_pts.push_back(pts[i]);
    }
    const auto p =
        solve_coeffs_linear(model, cam, shuffled_pts, shuffled_ids, Eigen::VectorXf(), 65.0f);
    ASSERT_EQ(p.size(), c.size());
    // Both orders agree with the double-precision solution, which does not depend on it.
    const Eigen::VectorXd ref =
        reference_solve(model, cam, pts, ids, model.mean, 65.0, 1.0 / 3.0, 29);
    EXPECT_LE(max_abs_diff(c, ref), tolerance(ref));
    EXPECT_LE(max_abs_diff(p, ref), tolerance(ref));
}

TEST(SolveCoeffsLinear, ExtraLandmarkIdsAreIgnored) {
    // Only the first N ids pair with the N points.
    const small_case s;
    std::vector<int> longer = s.ids;
    longer.push_back(3);
    longer.push_back(0);
    EXPECT_EQ(solve_coeffs_linear(s.model, s.cam, s.pts, longer, Eigen::VectorXf(), 2.0f),
              solve_coeffs_linear(s.model, s.cam, s.pts, s.ids, Eigen::VectorXf(), 2.0f));
}

// The normal matrix is built from per-thread sums over the basis rows of the landmarks in
// use, kept from call to call. Each solve here must still match the closed form of its own
// inputs: the same basis storage with changed content, a model freed and another allocated
// in its place, another landmark set of the same size, another K, more models than are
// kept at once, and systems too large to be kept.
TEST(SolveCoeffsLinear, ReusedSumsFollowTheModelAndTheLandmarks) {
    const affine_camera cam = make_camera(0.6f, -0.25f, 0.15f, 1.8f, 40.0f, -20.0f);
    const auto check = [&](const basis_model& model, const std::vector<int>& ids, int k,
                           const char* what) {
        SCOPED_TRACE(what);
        const point2_list pts = random_points(ids.size(), -60.0f, 60.0f, 31);
        const std::vector<float> c =
            solve_coeffs_linear(model, cam, pts, ids, Eigen::VectorXf(), 3.0f, k);
        const Eigen::VectorXd ref =
            reference_solve(model, cam, pts, ids, model.mean, 3.0, 1.0 / 3.0, k);
        EXPECT_LE(max_abs_diff(c, ref), tolerance(ref));
    };
    const std::vector<int> ids{0, 2, 3, 5, 6};

    basis_model edited = make_model(7, 5, 41);
    check(edited, ids, 5, "first use");
    const float* storage = edited.rescaled_basis.data();
    edited.rescaled_basis(3 * 5 + 2, 3) += 0.75f;  // a used vertex, in place
    ASSERT_EQ(edited.rescaled_basis.data(), storage);
    check(edited, ids, 5, "edited in place");
    check(edited, {0, 2, 3, 5, 4}, 5, "another landmark set of the same size");
    check(edited, ids, 3, "fewer components");

    {
        std::optional<basis_model> slot(make_model(7, 5, 42));
        check(*slot, ids, 5, "model before");
        slot.reset();
        slot.emplace(make_model(7, 5, 43));  // may land at the freed address
        check(*slot, ids, 5, "model allocated after the first was freed");
    }

    std::vector<basis_model> many;
    for (unsigned seed = 50; seed < 56; ++seed) many.push_back(make_model(7, 5, seed));
    for (int round = 0; round < 2; ++round) {
        for (const basis_model& m : many) check(m, ids, 5, "more models than are kept");
    }

    const basis_model wide = make_model(30, 70, 44);
    check(wide, {0, 4, 9, 13, 17, 21, 25, 29, 2, 7}, 70, "more components than are kept");
    std::vector<int> many_ids(80);
    for (int i = 0; i < 80; ++i) many_ids[static_cast<std::size_t>(i)] = (7 * i) % 30;
    check(wide, many_ids, 20, "more landmarks than are kept");
}

// The weighted solve with the landmark Gram table (the full fit's expression solve) against
// the weighted normal equations formed landmark by landmark in double: under scaled
// orthographic cameras (either image orientation) the table's form serves, under a
// perspective-like affine camera and a stretched one it must not (their L^T L is not
// s^2 (I - r3 r3^T)); every case, weights 0 included, gives the closed form's coefficients.
TEST(SolveCoeffsLinear, WeightedSolveFromTheLandmarkGramsMatchesTheClosedForm) {
    const basis_model model = make_model(12, 6, 61);
    const std::vector<int> ids{0, 2, 3, 4, 6, 7, 9, 10, 11};
    const std::vector<float> weights{1.0f, 0.3f, 0.0f, 0.8f, 1.0f, 0.05f, 0.6f, 1.0f, 0.9f};
    const affine_camera ortho = make_camera(0.5f, -0.3f, 0.2f, 1.7f, 60.0f, -30.0f);
    affine_camera flipped = ortho;
    flipped.row(1).head<3>() = -flipped.row(1).head<3>();
    affine_camera perspective = ortho;  // (f / z) [1 0 -x/z; 0 1 -y/z] R at x/z 0.2, y/z -0.1
    perspective.row(0).head<3>() -=
        0.2f * ortho.row(0).head<3>().cross(ortho.row(1).head<3>()) / 1.7f;
    perspective.row(1).head<3>() +=
        0.1f * ortho.row(0).head<3>().cross(ortho.row(1).head<3>()) / 1.7f;
    affine_camera stretched = ortho;
    stretched.row(1).head<3>() *= 1.1f;
    const point2_list pts = random_points(ids.size(), -80.0f, 80.0f, 62);
    const float reg = 2.0f;
    const float weight = 1.0f / 3.0f;
    struct camera_case {
        affine_camera cam;
        const char* name;
        bool table;
    };
    for (const camera_case& cc : {camera_case{ortho, "scaled orthographic", true},
                                  camera_case{flipped, "scaled orthographic, y flipped", true},
                                  camera_case{perspective, "perspective-like affine", false},
                                  camera_case{stretched, "stretched", false}}) {
        SCOPED_TRACE(cc.name);
        const affine_camera& cam = cc.cam;
        const Eigen::Matrix<double, 3, 4> c = cam.cast<double>();
        Eigen::MatrixXd normal = reg * Eigen::MatrixXd::Identity(6, 6);
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(6);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const int d = ids[i];
            const Eigen::MatrixXd jac =
                c.topLeftCorner<2, 3>() * model.rescaled_basis.block(3 * d, 0, 3, 6).cast<double>();
            const Eigen::Vector2d residual =
                c.topRows<2>() * model.mean.segment<3>(3 * d).cast<double>().homogeneous() -
                pts[i].cast<double>();
            const double w = double(weights[i]) * weight;
            normal += w * jac.transpose() * jac;
            rhs -= w * jac.transpose() * residual;
        }
        const Eigen::VectorXd ref = normal.ldlt().solve(rhs);

        coeff_solve_workspace ws;
        ws.prepare(model);
        ws.prepare_landmark_grams(model);
        ws.use_landmark_grams = true;
        basis_sums sums;
        sums.prepare(model);
        std::vector<float> out;
        solve_coeffs_linear(ws, sums, model, cam, pts, ids, model.mean, nullptr, reg, 6, weight,
                            out, weights, false);
        EXPECT_LE(max_abs_diff(out, ref), tolerance(ref));
        EXPECT_EQ(ws.gram_solves, cc.table ? 1 : 0);
    }
}

}  // namespace
}  // namespace face_fit
