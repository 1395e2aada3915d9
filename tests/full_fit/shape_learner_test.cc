// The shape learner on noise-free frames of generated people (the mean face plus known mode
// values) seen by known scaled orthographic cameras.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "full_fit/shape_learner.h"
#include "model/embedded_tables.h"
#include "model/shape_modes.h"
#include "support/allocation_count.h"

namespace face_fit {

namespace {

constexpr double pi = 3.14159265358979323846;

struct frame {
    shape_jacobian j;
    shape_residual r;
};

class ShapeLearner : public ::testing::Test {
protected:
    const shape_modes modes = embedded_shape_modes();
    const shape_vector prior_sd = modes.sd.cast<double>();

    // A person within the adult range: between -2 and +2 sd on every mode.
    shape_vector person(double sign = 1.0) const {
        const double z[shape_mode_count] = {1.5, -1.0, -1.8, 0.7, -1.2, 2.0, 0.9, -0.6, 1.1, -1.4};
        shape_vector c;
        for (int k = 0; k < shape_mode_count; ++k) c[k] = sign * z[k] * prior_sd[k];
        return c;
    }

    // Landmarks of the person seen at (yaw, pitch) degrees by a scaled orthographic camera,
    // 4 image units per mm, image y downwards, then J and r over all 68 landmarks.
    frame see(const shape_vector& c, double yaw_deg, double pitch_deg = 0.0) const {
        return see_off(c, yaw_deg, pitch_deg, Eigen::Matrix3d::Identity(), 1.0,
                       Eigen::Vector2d::Zero(), false);
    }

    // The same when the camera the equations are taken at is off the one that saw the
    // person by a small pose error: `turn` (applied in the model frame), `zoom` on the
    // scale and `shift` in pixels. With `projected`, what the pose explains is taken out.
    frame see_off(const shape_vector& c, double yaw_deg, double pitch_deg,
                  const Eigen::Matrix3d& turn, double zoom, const Eigen::Vector2d& shift,
                  bool projected) const {
        const Eigen::Matrix3d rot =
            (Eigen::AngleAxisd(yaw_deg * pi / 180, Eigen::Vector3d::UnitY()) *
             Eigen::AngleAxisd(pitch_deg * pi / 180, Eigen::Vector3d::UnitX()))
                .toRotationMatrix();
        shape_camera camera;
        camera.scale = 4.0;
        camera.linear.row(0) = camera.scale * rot.row(0);
        camera.linear.row(1) = -camera.scale * rot.row(1);
        camera.translation = Eigen::Vector2d(320.0, 240.0);
        const Eigen::Matrix<double, 2, 3> seen = zoom * camera.linear * turn;
        std::array<float, 2 * model_vertex_count> observed;
        std::array<int, model_vertex_count> used;
        for (int v = 0; v < model_vertex_count; ++v) {
            Eigen::Vector3d p;
            for (int a = 0; a < 3; ++a) p[a] = 0.001 * shape_mean_table[3 * v + a];
            p += modes.basis.block<3, shape_mode_count>(3 * v, 0).cast<double>() * c;
            const Eigen::Vector2d q = seen * p + camera.translation + shift;
            observed[2 * v] = static_cast<float>(q.x());
            observed[2 * v + 1] = static_cast<float>(q.y());
            used[v] = v;
        }
        frame f;
        shape_mode_jacobian(modes, camera, used.data(), nullptr, model_vertex_count, f.j);
        mean_face_residual(shape_mean_table, camera, observed.data(), used.data(), nullptr,
                           model_vertex_count, f.r);
        if (projected) {
            EXPECT_TRUE(project_out_pose(shape_mean_table, camera, used.data(), nullptr,
                                         model_vertex_count, f.j, f.r));
        }
        return f;
    }

    // A yaw sweep, -40 to 40 degrees, with a little pitch.
    void sweep(shape_learner& learner, const shape_vector& c, int frames) const {
        for (int i = 0; i < frames; ++i) {
            const frame f = see(c, -40.0 + 80.0 * (i % 9) / 8.0, i % 2 ? 5.0 : -5.0);
            ASSERT_TRUE(learner.add_frame(f.j, f.r));
        }
    }

    // Largest error over the modes, in standard deviations of each.
    double error_sd(const shape_vector& got, const shape_vector& want) const {
        return (got - want).cwiseQuotient(prior_sd).cwiseAbs().maxCoeff();
    }
};

TEST_F(ShapeLearner, ConvergesToThePersonOverAYawSweep) {
    // What is left is the pull of the prior, which fades like 1 / frames.
    shape_learner learner(prior_sd, 1.0);
    const shape_vector c = person();
    sweep(learner, c, 90);
    const shape_learner::solution s = learner.solve();
    ASSERT_TRUE(s.ok);
    EXPECT_LT(error_sd(s.value_mm, c), 0.03) << s.value_mm.transpose() << "\n" << c.transpose();
    for (int k = 0; k < shape_mode_count; ++k) EXPECT_LT(s.sd_mm[k], 0.2 * prior_sd[k]) << k;
    sweep(learner, c, 270);
    EXPECT_LT(error_sd(learner.solve().value_mm, c), 0.3 * error_sd(s.value_mm, c));
}

// Frames whose pose is a little off (as a frame fitted with the wrong shape is) teach the
// pose error as shape unless what the pose explains is taken out of each frame: projected,
// the sweep still finds the person; a pitch error learned as shape is far off.
TEST_F(ShapeLearner, PoseErrorIsNotLearnedOnceProjectedOut) {
    const double d = pi / 180;
    const struct {
        const char* name;
        Eigen::Matrix3d turn;
        double zoom;
        Eigen::Vector2d shift;
    } cases[] = {
        {"pitch 1 deg", Eigen::AngleAxisd(d, Eigen::Vector3d::UnitX()).toRotationMatrix(), 1.0,
         Eigen::Vector2d::Zero()},
        {"yaw 1 deg", Eigen::AngleAxisd(d, Eigen::Vector3d::UnitY()).toRotationMatrix(), 1.0,
         Eigen::Vector2d::Zero()},
        {"roll 1 deg", Eigen::AngleAxisd(d, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1.0,
         Eigen::Vector2d::Zero()},
        {"scale 1 %", Eigen::Matrix3d::Identity(), 1.01, Eigen::Vector2d::Zero()},
        {"shift", Eigen::Matrix3d::Identity(), 1.0, Eigen::Vector2d(1.5, -1.0)},
    };
    const shape_vector c = person();
    for (const auto& e : cases) {
        SCOPED_TRACE(e.name);
        shape_learner plain(prior_sd, 1.0), projected(prior_sd, 1.0);
        for (int i = 0; i < 90; ++i) {
            const double yaw = -40.0 + 80.0 * (i % 9) / 8.0, pitch = i % 2 ? 5.0 : -5.0;
            const frame a = see_off(c, yaw, pitch, e.turn, e.zoom, e.shift, false);
            const frame b = see_off(c, yaw, pitch, e.turn, e.zoom, e.shift, true);
            ASSERT_TRUE(plain.add_frame(a.j, a.r));
            ASSERT_TRUE(projected.add_frame(b.j, b.r));
        }
        EXPECT_LT(error_sd(projected.solve().value_mm, c), 0.1);
        if (e.name == std::string("pitch 1 deg")) {
            EXPECT_GT(error_sd(plain.solve().value_mm, c), 0.3);
        }
    }
}

TEST_F(ShapeLearner, YawPinsDownTheDepthModes) {
    // Seen from the front only, depth shows only through what is left of it in x and y; a
    // yaw sweep of as many frames settles the depth modes far better.
    shape_learner frontal(prior_sd, 1.0), swept(prior_sd, 1.0);
    const shape_vector c = person();
    for (int i = 0; i < 18; ++i) {
        const frame f = see(c, 0.0);
        ASSERT_TRUE(frontal.add_frame(f.j, f.r));
    }
    sweep(swept, c, 18);
    for (const char* depth : {"jaw_depth", "nose_depth", "chin_protrusion"}) {
        int k = 0;
        while (std::string(shape_mode_name(k)) != depth) ++k;
        SCOPED_TRACE(depth);
        EXPECT_LT(swept.solve().sd_mm[k], 0.5 * frontal.solve().sd_mm[k]);
    }
}

TEST_F(ShapeLearner, PosteriorSdShrinksWithEveryFrame) {
    shape_learner learner(prior_sd, 1.0);
    shape_vector last = learner.solve().sd_mm;
    EXPECT_EQ(last, prior_sd);  // no frame yet: the prior itself
    for (int i = 0; i < 12; ++i) {
        const frame f = see(person(), -30.0 + 5.0 * i);
        ASSERT_TRUE(learner.add_frame(f.j, f.r));
        const shape_vector now = learner.solve().sd_mm;
        for (int k = 0; k < shape_mode_count; ++k) EXPECT_LT(now[k], last[k]) << i << " " << k;
        last = now;
    }
}

TEST_F(ShapeLearner, ForgettingDiscountsOldFrames) {
    // 60 frames of one person, then 60 of another: with forgetting the estimate is what the
    // second person's frames alone give (the first's weigh 0.9^60 = 0.2 % of theirs);
    // without it, it stays between the two.
    const shape_vector first = person(1.0), second = person(-1.0);
    shape_learner forgetting(prior_sd, 1.0, 0.9), remembering(prior_sd, 1.0, 1.0),
        second_only(prior_sd, 1.0, 0.9);
    for (shape_learner* l : {&forgetting, &remembering}) {
        sweep(*l, first, 60);
        sweep(*l, second, 60);
    }
    sweep(second_only, second, 60);
    EXPECT_LT(error_sd(forgetting.solve().value_mm, second_only.solve().value_mm), 0.01);
    EXPECT_LT(error_sd(forgetting.solve().value_mm, second), 0.3);
    const shape_vector mix = remembering.solve().value_mm;
    EXPECT_LT(error_sd(mix, (first + second) / 2), 0.05);
    // The discounted weight of the frames: 1 / (1 - lambda) in the long run.
    EXPECT_NEAR(forgetting.snapshot().weight, 10.0, 0.02);
    EXPECT_DOUBLE_EQ(remembering.snapshot().weight, 120.0);
}

TEST_F(ShapeLearner, ThePriorDoesNotDecay) {
    // Frames that say nothing about the shape (all-zero rows) leave the prior as it was,
    // however hard the forgetting.
    shape_learner learner(prior_sd, 1.0, 0.5);
    frame nothing;
    nothing.j = shape_jacobian::Zero(2 * model_vertex_count, shape_mode_count);
    nothing.r = shape_residual::Zero(2 * model_vertex_count);
    sweep(learner, person(), 3);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(learner.add_frame(nothing.j, nothing.r));
    const shape_learner::solution s = learner.solve();
    ASSERT_TRUE(s.ok);
    for (int k = 0; k < shape_mode_count; ++k)
        EXPECT_NEAR(s.sd_mm[k], prior_sd[k], 1e-9 * prior_sd[k]);
    EXPECT_LT(s.value_mm.cwiseAbs().maxCoeff(), 1e-9);
}

TEST_F(ShapeLearner, ClearForgetsEverything) {
    shape_learner learner(prior_sd, 1.0, 0.95);
    sweep(learner, person(), 20);
    learner.clear();
    const shape_learner::solution s = learner.solve();
    EXPECT_EQ(s.value_mm, shape_vector::Zero());
    EXPECT_EQ(s.sd_mm, prior_sd);
    EXPECT_EQ(learner.snapshot().weight, 0.0);
    EXPECT_EQ(learner.forgetting(), 0.95);
}

TEST_F(ShapeLearner, RestoreUndoesAFrame) {
    shape_learner learner(prior_sd, 1.0, 0.9);
    sweep(learner, person(), 10);
    const shape_learner::state saved = learner.snapshot();
    const shape_learner::solution before = learner.solve();
    const frame other = see(person(-1.0), 25.0);
    ASSERT_TRUE(learner.add_frame(other.j, other.r));
    learner.restore(saved);
    const shape_learner::solution after = learner.solve();
    EXPECT_EQ(after.value_mm, before.value_mm);
    EXPECT_EQ(after.sd_mm, before.sd_mm);
}

TEST_F(ShapeLearner, RefusesBadFramesAndLeavesTheSumsAlone) {
    shape_learner learner(prior_sd, 1.0);
    sweep(learner, person(), 5);
    const shape_learner::state saved = learner.snapshot();
    const frame good = see(person(), 10.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    frame nan_j = good, inf_r = good, short_r = good;
    nan_j.j(7, 3) = nan;
    inf_r.r[11] = inf;
    short_r.r.resize(good.r.rows() - 2);
    const struct {
        const char* what;
        const frame& f;
        double w;
    } cases[] = {{"nan in J", nan_j, 1.0},        {"inf in r", inf_r, 1.0},
                 {"rows differ", short_r, 1.0},   {"zero weight", good, 0.0},
                 {"negative weight", good, -1.0}, {"nan weight", good, nan},
                 {"infinite weight", good, inf}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(learner.add_frame(c.f.j, c.f.r, c.w));
        EXPECT_EQ(learner.snapshot().a, saved.a);
        EXPECT_EQ(learner.snapshot().b, saved.b);
        EXPECT_EQ(learner.snapshot().weight, saved.weight);
    }
}

TEST_F(ShapeLearner, FrameWeightCountsAsRepeatedFrames) {
    shape_learner once(prior_sd, 1.0), twice(prior_sd, 1.0);
    const frame f = see(person(), 20.0);
    ASSERT_TRUE(once.add_frame(f.j, f.r, 2.0));
    ASSERT_TRUE(twice.add_frame(f.j, f.r));
    ASSERT_TRUE(twice.add_frame(f.j, f.r));
    EXPECT_LT(error_sd(once.solve().value_mm, twice.solve().value_mm), 1e-12);
}

TEST_F(ShapeLearner, RejectsAnInvalidSetUp) {
    EXPECT_THROW(shape_learner(prior_sd, 0.0), std::invalid_argument);
    EXPECT_THROW(shape_learner(-prior_sd, 1.0), std::invalid_argument);
    for (double lambda : {0.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(shape_learner(prior_sd, 1.0, lambda), std::invalid_argument) << lambda;
        shape_learner learner(prior_sd, 1.0, 0.8);
        EXPECT_FALSE(learner.set_forgetting(lambda)) << lambda;
        EXPECT_EQ(learner.forgetting(), 0.8);
    }
}

TEST_F(ShapeLearner, AllocatesNothingPerFrame) {
    shape_learner learner(prior_sd, 1.0, 0.9);
    const frame f = see(person(), 15.0);
    frame g;
    std::array<float, 2 * model_vertex_count> observed{};
    std::array<int, model_vertex_count> used;
    for (int v = 0; v < model_vertex_count; ++v) used[v] = v;
    shape_camera camera{Eigen::Matrix<double, 2, 3>::Identity(), Eigen::Vector2d::Zero(), 1.0};
    test_support::start_counting();
    shape_mode_jacobian(modes, camera, used.data(), nullptr, model_vertex_count, g.j);
    mean_face_residual(shape_mean_table, camera, observed.data(), used.data(), nullptr,
                       model_vertex_count, g.r);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(learner.add_frame(f.j, f.r));
    const shape_learner::state saved = learner.snapshot();
    const shape_learner::solution s = learner.solve();
    learner.restore(saved);
    learner.clear();
    EXPECT_EQ(test_support::stop_counting(), 0);
    EXPECT_TRUE(s.ok);
}

}  // namespace
}  // namespace face_fit
