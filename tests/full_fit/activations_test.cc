#include "full_fit/activations.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/blendshape_names.h"
#include "model/embedded_tables.h"
#include "support/allocation_count.h"

namespace face_fit {
namespace {

using points = std::array<float, 3 * model_vertex_count>;
using played = std::vector<std::pair<const char*, float>>;

// The model's mean face in millimetres.
points mean_face_mm() {
    points p;
    for (int i = 0; i < shape_vector_size; ++i) p[i] = shape_mean_table[i] / 1000.0f;
    return p;
}

// A person unlike the mean: a wider, shorter face with a longer nose and a wider mouth.
points other_person_mm() {
    points p = mean_face_mm();
    for (int v = 0; v < model_vertex_count; ++v) {
        p[3 * v] *= 1.06f;
        p[3 * v + 1] *= 0.95f;
        if (v >= 27 && v <= 35) p[3 * v + 1] -= 3.0f;
        if (v >= 48) p[3 * v] *= 1.08f;
    }
    return p;
}

// The neutral with the action shapes played at the given activations.
points expressive(const points& neutral, const played& actions) {
    points p = neutral;
    for (const auto& [name, value] : actions) {
        const int k = blendshape_index(name);
        EXPECT_GE(k, 0) << name;
        for (int i = 0; i < shape_vector_size; ++i)
            p[i] += value * action_shapes_table[k * shape_vector_size + i];
    }
    return p;
}

// A 2D similarity of the points' x, y: turned by `degrees`, scaled, moved (mm).
points similar(const points& q, double degrees, double scale, double tx, double ty) {
    const double c = scale * std::cos(degrees * M_PI / 180.0),
                 s = scale * std::sin(degrees * M_PI / 180.0);
    points p = q;
    for (int v = 0; v < model_vertex_count; ++v) {
        const double x = q[3 * v], y = q[3 * v + 1];
        p[3 * v] = static_cast<float>(c * x - s * y + tx);
        p[3 * v + 1] = static_cast<float>(s * x + c * y + ty);
    }
    return p;
}

// The points turned by `r` (model to view axes).
points turned_points(const Eigen::Matrix3d& r, const points& q) {
    points p;
    for (int v = 0; v < model_vertex_count; ++v) {
        const Eigen::Vector3d x = r * Eigen::Vector3d(q[3 * v], q[3 * v + 1], q[3 * v + 2]);
        for (int k = 0; k < 3; ++k) p[3 * v + k] = float(x[k]);
    }
    return p;
}

// Largest difference from the expected activations (those not named expected at 0).
float worst_error(const activation_result& r, const played& expected) {
    float worst = 0.0f;
    for (int k = 0; k < activation_count; ++k) {
        float want = 0.0f;
        for (const auto& [name, value] : expected)
            if (blendshape_index(name) == k) want = std::min(value, 1.0f);
        worst = std::max(worst, std::fabs(r.activations[k] - want));
    }
    return worst;
}

std::string describe(const activation_result& r) {
    std::string s;
    for (int k = 0; k < activation_count; ++k)
        if (r.activations[k] > 1e-4f)
            s += std::string(blendshape_name(k)) + "=" + std::to_string(r.activations[k]) + " ";
    return s;
}

class ActivationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shapes = new activation_shapes(make_activation_shapes()); }
    static void TearDownTestSuite() { delete shapes; }
    static activation_result solve(const points& frame, const points& neutral,
                                   const activation_options& options = {}) {
        return solve_activations(*shapes, frame.data(), 3, neutral.data(), options);
    }
    static activation_shapes* shapes;
};
activation_shapes* ActivationsTest::shapes = nullptr;

// With no noise the error is the prior's shrinkage (1.5 % of the value for the smallest
// action alone) and what the other actions pick up where a few of them together come close
// to one: up to 3 % of the full extent, 6.5 % for mouthPress (lips pressed together, which a
// little of mouthClose and mouthRollLower nearly make).
float exact_tolerance(const played& truth) {
    for (const auto& [name, value] : truth)
        if (std::string(name).rfind("mouthPress", 0) == 0) return 0.065f;
    return 0.03f;
}

TEST_F(ActivationsTest, EachActionAloneIsRecovered) {
    for (const points& neutral : {mean_face_mm(), other_person_mm()})
        for (int k = 0; k < activation_count; ++k)
            for (float value : {0.3f, 0.8f}) {
                const played truth = {{blendshape_name(k), value}};
                const activation_result r = solve(expressive(neutral, truth), neutral);
                EXPECT_LT(worst_error(r, truth), exact_tolerance(truth))
                    << blendshape_name(k) << " at " << value << ": " << describe(r);
                EXPECT_LT(r.residual_mm, 0.01f) << blendshape_name(k);
            }
}

TEST_F(ActivationsTest, CombinationsAreRecovered) {
    const played cases[] = {
        {{"jawOpen", 0.4f}, {"mouthSmileLeft", 0.7f}, {"mouthSmileRight", 0.7f}},
        {{"eyeBlinkLeft", 0.9f}, {"eyeBlinkRight", 0.2f}, {"browInnerUp", 0.5f}},
        {{"mouthPucker", 0.6f}, {"browDownLeft", 0.5f}, {"browDownRight", 0.5f}},
        {{"jawOpen", 0.3f}, {"mouthClose", 0.25f}, {"jawLeft", 0.5f}},
        {{"mouthFunnel", 0.5f}, {"eyeSquintRight", 0.7f}, {"browOuterUpLeft", 0.6f}},
        {{"mouthStretchLeft", 0.6f},
         {"mouthLowerDownLeft", 0.5f},
         {"eyeWideLeft", 0.5f},
         {"eyeWideRight", 0.5f}},
        {{"mouthRight", 0.5f}, {"mouthPressLeft", 0.6f}, {"mouthFrownRight", 0.4f}},
        {{"mouthRollLower", 0.5f}, {"mouthRollUpper", 0.5f}, {"mouthUpperUpRight", 0.3f}},
    };
    for (const points& neutral : {mean_face_mm(), other_person_mm()})
        for (const played& truth : cases) {
            const activation_result r = solve(expressive(neutral, truth), neutral);
            EXPECT_LT(worst_error(r, truth), exact_tolerance(truth)) << describe(r);
        }
}

TEST_F(ActivationsTest, NeutralAndItsSimilaritiesAreNoExpression) {
    const points neutral = other_person_mm();
    const struct {
        double degrees, scale, tx, ty;
    } moves[] = {{0, 1, 0, 0}, {12, 1, 0, 0}, {0, 0.85, 0, 0}, {-8, 1.2, 6, -4}, {0, 1, -20, 9}};
    for (const auto& m : moves) {
        const activation_result r =
            solve(similar(neutral, m.degrees, m.scale, m.tx, m.ty), neutral);
        EXPECT_LT(r.activations.maxCoeff(), 1e-4f)
            << m.degrees << " deg, scale " << m.scale << ": " << describe(r);
        EXPECT_LT(r.residual_mm, 1e-3f);
    }
    // Without the similarity removed, a scaled neutral reads as expressions.
    activation_options translation_only;
    translation_only.remove_similarity = false;
    EXPECT_GT(
        solve(similar(neutral, 0, 1.1, 0, 0), neutral, translation_only).activations.maxCoeff(),
        0.1f);
}

TEST_F(ActivationsTest, ExpressionUnderSmallSimilarityIsRecovered) {
    // The similarity found beside the expression is undone and the frame solved again, so
    // that a turn of the whole face turns no expression into another (a 3 degree turn moves
    // the chin of a half-open jaw 1 mm sideways: 0.1 of jawLeft if left in).
    const points neutral = mean_face_mm();
    const played truth = {{"jawOpen", 0.5f}, {"mouthSmileLeft", 0.6f}, {"eyeBlinkRight", 0.8f}};
    const activation_result r = solve(similar(expressive(neutral, truth), 3, 1.03, 4, -2), neutral);
    EXPECT_LT(worst_error(r, truth), 0.05f) << describe(r);
}

TEST_F(ActivationsTest, OppositesAndOutOfRangeAreClamped) {
    const points neutral = mean_face_mm();
    const struct {
        played played_as;
        played expected;
    } cases[] = {
        // Past the full extent: 1.
        {{{"jawOpen", 1.6f}}, {{"jawOpen", 1.0f}}},
        // Moving the other way is the opposite action, never a negative one.
        {{{"jawLeft", -0.6f}}, {{"jawRight", 0.6f}}},
        {{{"mouthRight", -0.4f}}, {{"mouthLeft", 0.4f}}},
        // The upper lid raised by 3 mm x 0.6: the blink's motion reversed is eyeWide.
        {{{"eyeBlinkLeft", -0.6f * 3.0f / 6.891352f}}, {{"eyeWideLeft", 0.6f}}},
    };
    for (const auto& c : cases) {
        const activation_result r = solve(expressive(neutral, c.played_as), neutral);
        EXPECT_LT(worst_error(r, c.expected), 0.03f) << describe(r);
        EXPECT_GE(r.activations.minCoeff(), 0.0f);
    }
}

TEST_F(ActivationsTest, UnitsAndStridesGiveTheSameActivations) {
    const points neutral = other_person_mm();
    const points frame = expressive(neutral, {{"mouthSmileRight", 0.5f}, {"browInnerUp", 0.4f}});
    const activation_result mm = solve(frame, neutral);
    // The frame as x, y pairs.
    std::array<float, 2 * model_vertex_count> xy;
    for (int v = 0; v < model_vertex_count; ++v) {
        xy[2 * v] = frame[3 * v];
        xy[2 * v + 1] = frame[3 * v + 1];
    }
    const activation_result pairs = solve_activations(*shapes, xy.data(), 2, neutral.data());
    // Both in model units (micrometres).
    points frame_um = frame, neutral_um = neutral;
    for (float& f : frame_um) f *= 1000.0f;
    for (float& f : neutral_um) f *= 1000.0f;
    activation_options um;
    um.units_per_mm = 1000.0f;
    const activation_result model_units = solve(frame_um, neutral_um, um);
    EXPECT_LT((pairs.activations - mm.activations).cwiseAbs().maxCoeff(), 1e-6f);
    EXPECT_LT((model_units.activations - mm.activations).cwiseAbs().maxCoeff(), 1e-4f);
}

TEST_F(ActivationsTest, NoisyFramesStayNearTheTruth) {
    // 0.3 mm of landmark noise (about a pixel on a face 300 pixels wide) spreads the small
    // actions by a few tenths frame by frame (their full extents are 3-10 mm), but the means
    // over frames stay with the truth, and the large actions stay put.
    const points neutral = mean_face_mm();
    std::mt19937 random(23);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    const played truth = {{"jawOpen", 0.5f}, {"mouthSmileLeft", 0.5f}, {"eyeBlinkRight", 0.5f}};
    const int trials = 200;
    Eigen::Matrix<double, activation_count, 1> mean_played, mean_still;
    mean_played.setZero();
    mean_still.setZero();
    for (int trial = 0; trial < trials; ++trial) {
        points frame = expressive(neutral, truth), still = neutral;
        for (int i = 0; i < shape_vector_size; ++i) {
            frame[i] += noise(random);
            still[i] += noise(random);
        }
        const activation_result r = solve(frame, neutral), s = solve(still, neutral);
        EXPECT_NEAR(r.activations[blendshape_index("jawOpen")], 0.5f, 0.03f);
        for (const char* large : {"jawOpen", "jawLeft", "jawRight", "mouthLeft", "mouthRight"})
            EXPECT_LT(s.activations[blendshape_index(large)], 0.1f) << large;
        mean_played += r.activations.cast<double>() / trials;
        mean_still += s.activations.cast<double>() / trials;
    }
    for (const auto& [name, value] : truth)
        EXPECT_NEAR(mean_played[blendshape_index(name)], value, 0.05) << name;
    // On the neutral the activations cannot go below 0, so noise leaves a mean of about 0.4
    // of their spread: most for the smallest actions (eyeWide, 3 mm).
    EXPECT_LT(mean_still.maxCoeff(), 0.15);
    for (const char* key : {"jawOpen", "mouthSmileLeft", "mouthSmileRight", "eyeBlinkLeft",
                            "eyeBlinkRight", "browInnerUp", "mouthPucker"})
        EXPECT_LT(mean_still[blendshape_index(key)], 0.1) << key;
}

TEST_F(ActivationsTest, SolveDoesNotAllocate) {
    const points neutral = other_person_mm();
    const points frame = expressive(neutral, {{"jawOpen", 0.5f},
                                              {"eyeBlinkLeft", 0.7f},
                                              {"mouthPucker", 0.3f},
                                              {"browDownRight", 0.6f}});
    test_support::start_counting();
    const activation_result r = solve(frame, neutral);
    EXPECT_EQ(test_support::stop_counting(), 0);
    EXPECT_GT(r.activations.maxCoeff(), 0.4f);
}

// Turned shapes: the rows are the rotated shapes' x, y and the Gram matrix (formed from the
// 3D shapes less their depths) is theirs; an action played on a turned neutral comes back.
TEST_F(ActivationsTest, TurnedShapesMatchTheTurnedFrame) {
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(-0.3, Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()))
                                  .toRotationMatrix();
    activation_shapes turned;
    make_turned_activation_shapes(r, turned);
    const Eigen::MatrixXd gram = turned.s.transpose() * turned.s;
    EXPECT_LT((turned.gram - gram).cwiseAbs().maxCoeff(), 1e-9 * gram.cwiseAbs().maxCoeff());
    const auto turn = [&](const points& q) { return turned_points(r, q); };
    const points neutral = other_person_mm();
    const points frame = turn(expressive(neutral, {{"jawOpen", 0.5f}, {"mouthPucker", 0.4f}}));
    activation_options o;
    o.remove_turn = true;
    const activation_result a = solve_activations(turned, frame.data(), 3, turn(neutral).data(), o);
    EXPECT_NEAR(a.activations[blendshape_index("jawOpen")], 0.5f, 0.03f);
    EXPECT_NEAR(a.activations[blendshape_index("mouthPucker")], 0.4f, 0.05f);
    for (int k = 0; k < activation_count; ++k)
        if (k != blendshape_index("jawOpen") && k != blendshape_index("mouthPucker"))
            EXPECT_LT(a.activations[k], 0.05f) << blendshape_name(k);
}

// The embedded shapes with the landmarks from the brows on at weight 1 (every frame) take
// their Gram part from precomputed terms; a copy of the table takes the landmark-by-landmark
// sum. Both give the same shapes and Gram matrix, for several turns and for frame-like
// contour weights (faded on one side) as well as none; a weight off 1 past the contour, on a
// landmark or on one of its rows, is added to the precomputed part as a change.
TEST_F(ActivationsTest, PrecomputedGramMatchesTheLandmarkSum) {
    const std::vector<float> copy(action_shapes_table,
                                  action_shapes_table + activation_count * shape_vector_size);
    std::array<float, model_vertex_count> contour, inner;
    contour.fill(1.0f);
    for (int v = 0; v <= 16; ++v) contour[v] = v < 8 ? 0.3f : 0.3f * float(16 - v) / 8.0f;
    inner = contour;
    inner[40] = 0.5f;  // a weight off 1 past the contour
    std::array<float, activation_rows> rows;  // lip rows: y of 62 at 4, x of 66 at 0
    rows.fill(1.0f);
    rows[2 * 62 + 1] = 4.0f;
    rows[2 * 66] = 0.0f;
    const std::pair<double, double> turns[] = {{0.0, 0.0}, {0.6, -0.3}, {-0.9, 0.4}};
    for (const auto& [yaw, pitch] : turns)
        for (int weighting = 0; weighting < 4; ++weighting) {
            const float* w = weighting == 0 ? nullptr : weighting == 2 ? inner.data() : contour.data();
            const float* row = weighting == 3 ? rows.data() : nullptr;
            const Eigen::Matrix3d r = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()) *
                                       Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()))
                                          .toRotationMatrix();
            activation_shapes fast, sum;
            make_turned_activation_shapes(r, fast, action_shapes_table, w, row);
            make_turned_activation_shapes(r, sum, copy.data(), w, row);
            EXPECT_EQ(fast.s, sum.s);
            const Eigen::MatrixXd gram = sum.s.transpose() * sum.s;
            EXPECT_LT((fast.gram - sum.gram).cwiseAbs().maxCoeff(),
                      1e-12 * sum.gram.cwiseAbs().maxCoeff())
                << "yaw " << yaw << ", weighting " << weighting;
            EXPECT_LT((sum.gram - gram).cwiseAbs().maxCoeff(), 1e-9 * gram.cwiseAbs().maxCoeff())
                << "yaw " << yaw << ", weighting " << weighting;
        }
}

// Point weights: a landmark of weight 0 is not seen at all (displacing it changes nothing),
// one of weight 1 everywhere is the unweighted solve, and the turned, weighted shapes are the
// weighted rows with their Gram matrix. Played on the other person under a turn.
TEST_F(ActivationsTest, PointWeightsSetWhatEachLandmarkCounts) {
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    const auto turn = [&](const points& q) { return turned_points(r, q); };
    const points neutral = turn(other_person_mm());
    const played truth = {{"jawOpen", 0.5f}, {"mouthSmileLeft", 0.6f}, {"eyeBlinkRight", 0.4f}};
    const points frame = turn(expressive(other_person_mm(), truth));
    std::array<float, model_vertex_count> ones, no_contour;
    ones.fill(1.0f);
    no_contour.fill(1.0f);
    for (int v = 0; v <= 16; ++v) no_contour[v] = 0.0f;
    activation_shapes plain, unit, weighted;
    make_turned_activation_shapes(r, plain);
    make_turned_activation_shapes(r, unit, action_shapes_table, ones.data());
    make_turned_activation_shapes(r, weighted, action_shapes_table, no_contour.data());
    const Eigen::MatrixXd gram = weighted.s.transpose() * weighted.s;
    EXPECT_LT((weighted.gram - gram).cwiseAbs().maxCoeff(), 1e-9 * gram.cwiseAbs().maxCoeff());
    EXPECT_EQ(weighted.s.topRows(34).cwiseAbs().maxCoeff(), 0.0);

    activation_options o;
    o.remove_turn = true;
    const activation_result a = solve_activations(plain, frame.data(), 3, neutral.data(), o);
    o.point_weight = ones.data();
    const activation_result b = solve_activations(unit, frame.data(), 3, neutral.data(), o);
    EXPECT_LT((a.activations - b.activations).cwiseAbs().maxCoeff(), 1e-5f);
    EXPECT_LT(worst_error(a, truth), 0.03f) << describe(a);

    // The jaw contour displaced as a slid or mis-detected contour would be.
    points slid = frame;
    for (int v = 0; v <= 16; ++v) {
        slid[3 * v] += 4.0f * std::sin(0.7f * v);
        slid[3 * v + 1] += 3.0f;
    }
    o.point_weight = no_contour.data();
    const activation_result c = solve_activations(weighted, frame.data(), 3, neutral.data(), o);
    const activation_result d = solve_activations(weighted, slid.data(), 3, neutral.data(), o);
    EXPECT_LT((c.activations - d.activations).cwiseAbs().maxCoeff(), 1e-5f);
    EXPECT_LT(worst_error(c, truth), 0.03f) << describe(c);
    o.point_weight = ones.data();
    EXPECT_GT(worst_error(solve_activations(unit, slid.data(), 3, neutral.data(), o), truth),
              0.1f);
}

// Row weights: a row of weight 0 is not seen (moving the inner lips vertically changes
// nothing while their sideways motion still counts), and with the rows of a point weighted
// unequally a similarity of the neutral is still no expression and an expression under one
// is still recovered (the similarity's columns are no longer orthogonal there).
TEST_F(ActivationsTest, RowWeightsSetWhatEachDirectionCounts) {
    const int lips[] = {61, 62, 63, 65, 66, 67};
    std::array<float, activation_rows> blind, heavy;
    blind.fill(1.0f);
    heavy.fill(1.0f);
    for (int v : lips) {
        blind[2 * v + 1] = 0.0f;
        heavy[2 * v + 1] = 4.0f;
    }
    const points neutral = other_person_mm();
    const played truth = {{"jawOpen", 0.5f}, {"mouthSmileLeft", 0.6f}, {"eyeBlinkRight", 0.8f}};
    const points frame = expressive(neutral, truth);
    const Eigen::Matrix3d front = Eigen::Matrix3d::Identity();
    activation_options o;
    o.row_weight = blind.data();
    activation_shapes blind_shapes;
    make_turned_activation_shapes(front, blind_shapes, action_shapes_table, nullptr, blind.data());
    points up = frame, aside = frame;
    for (int v : lips) {
        up[3 * v + 1] += 3.0f;
        aside[3 * v] += 3.0f * (v < 64 ? 1.0f : -1.0f);
    }
    const auto blind_solve = [&](const points& f) {
        return solve_activations(blind_shapes, f.data(), 3, neutral.data(), o);
    };
    const activation_result base = blind_solve(frame);
    EXPECT_LT(worst_error(base, truth), 0.05f) << describe(base);
    // (Not exactly: the second pass turns the frame by the tiny similarity the first found.)
    EXPECT_LT((blind_solve(up).activations - base.activations).cwiseAbs().maxCoeff(), 1e-4f);
    EXPECT_GT((blind_solve(aside).activations - base.activations).cwiseAbs().maxCoeff(), 0.05f);

    for (const auto* rows : {&blind, &heavy}) {
        activation_shapes weighted;
        make_turned_activation_shapes(front, weighted, action_shapes_table, nullptr, rows->data());
        o.row_weight = rows->data();
        const struct {
            double degrees, scale, tx, ty;
        } moves[] = {{12, 1, 0, 0}, {0, 0.85, 0, 0}, {-8, 1.2, 6, -4}};
        for (const auto& m : moves) {
            const activation_result r =
                solve_activations(weighted, similar(neutral, m.degrees, m.scale, m.tx, m.ty).data(),
                                  3, neutral.data(), o);
            EXPECT_LT(r.activations.maxCoeff(), 1e-4f) << m.degrees << " deg: " << describe(r);
            EXPECT_LT(r.residual_mm, 1e-3f);
        }
        const activation_result r = solve_activations(
            weighted, similar(frame, 3, 1.03, 4, -2).data(), 3, neutral.data(), o);
        EXPECT_LT(worst_error(r, truth), 0.05f) << describe(r);
    }
}

// The per-action prior is relative to the action's own weight: a lone action that no other
// comes close to reads 1 / (1 + prior) of its intensity, whatever its size. One that others
// come close to leaves part of the shrinkage to them: jawOpen at 0.8 reads 0.68, with up to
// 0.23 of mouthLowerDown beside it, and a lone funnel reads mostly as the pucker the prior
// prefers (both measured here).
TEST_F(ActivationsTest, PerActionPriorShrinksALoneActionByItsFactor) {
    const points neutral = other_person_mm();
    activation_options o;
    o.action_prior = default_action_prior();
    for (const char* name : {"mouthSmileRight", "eyeBlinkLeft", "eyeWideRight", "browInnerUp"}) {
        const int k = blendshape_index(name);
        const double factor = 1.0 / (1.0 + o.action_prior[k]);
        const activation_result r = solve(expressive(neutral, {{name, 0.8f}}), neutral, o);
        EXPECT_NEAR(r.activations[k], 0.8 * factor, 0.04) << name << ": " << describe(r);
        for (int j = 0; j < activation_count; ++j)
            if (j != k) EXPECT_LT(r.activations[j], 0.05f) << name << ": " << describe(r);
    }
    const activation_result jaw = solve(expressive(neutral, {{"jawOpen", 0.8f}}), neutral, o);
    EXPECT_NEAR(jaw.activations[blendshape_index("jawOpen")], 0.68f, 0.03f) << describe(jaw);
    EXPECT_LT(jaw.activations[blendshape_index("mouthLowerDownLeft")], 0.25f) << describe(jaw);
    const activation_result funnel =
        solve(expressive(neutral, {{"mouthFunnel", 0.8f}}), neutral, o);
    EXPECT_GT(funnel.activations[blendshape_index("mouthPucker")],
              funnel.activations[blendshape_index("mouthFunnel")])
        << describe(funnel);
}

TEST(BlendshapeNames, NamesAndIndicesAgree) {
    for (int k = 0; k < blendshape_count; ++k) EXPECT_EQ(blendshape_index(blendshape_name(k)), k);
    EXPECT_EQ(blendshape_name(-1), nullptr);
    EXPECT_EQ(blendshape_name(blendshape_count), nullptr);
    EXPECT_EQ(blendshape_index("cheekPuff"), -1);
    EXPECT_EQ(blendshape_index("jawopen"), -1);
    EXPECT_EQ(blendshape_index(nullptr), -1);
}

}  // namespace
}  // namespace face_fit
