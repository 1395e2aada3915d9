// The shape modes as embedded: named as the generator makes them, one unit = 1 mm of the
// named measurement, no rigid motion or scale, each moving the part of the face it names.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "mean_face.h"
#include "model/embedded_tables.h"
#include "model/shape_modes.h"
#include "shape_modes.h"

namespace face_fit {
namespace {

Eigen::MatrixXd embedded_mean_mm() {
    Eigen::MatrixXd m(model_vertex_count, 3);
    for (int v = 0; v < model_vertex_count; ++v)
        for (int c = 0; c < 3; ++c) m(v, c) = shape_mean_table[3 * v + c] / 1000.0;
    return m;
}

TEST(ShapeModes, NamesFollowTheGeneratorsModes) {
    const make_model::shape_modes_model model = make_model::make_shape_modes(embedded_mean_mm());
    ASSERT_EQ(model.names.size(), std::size_t(shape_mode_count));
    std::set<std::string> seen;
    for (int k = 0; k < shape_mode_count; ++k) {
        ASSERT_NE(shape_mode_name(k), nullptr);
        EXPECT_EQ(shape_mode_name(k), model.names[std::size_t(k)]) << k;
        EXPECT_TRUE(seen.insert(shape_mode_name(k)).second) << shape_mode_name(k);
    }
    EXPECT_EQ(shape_mode_name(-1), nullptr);
    EXPECT_EQ(shape_mode_name(shape_mode_count), nullptr);
}

// Per mode: the landmarks it moves (the largest move over them is within 10 % of the
// largest over the face: taking out scale spreads some of a mode over the whole face), and
// its standard deviation.
struct mode_case {
    const char* name;
    std::set<int> region;
    double sd_mm;
};

TEST(ShapeModes, EachIsOneMillimetreOfItsMeasurementAndNoRigidMotion) {
    const mode_case cases[shape_mode_count] = {
        {"face_width", {0, 1, 15, 16}, 4.49},
        {"jaw_width", {3, 4, 5, 11, 12, 13}, 6.75},
        {"jaw_depth", {3, 4, 5, 11, 12, 13}, 5.0},
        {"face_height", {6, 7, 8, 9, 10}, 4.59},
        {"lower_face_height", {6, 7, 8, 9, 10}, 5.47},
        {"nose_depth", {30}, 2.0},
        {"nose_height", {31, 32, 33, 34, 35}, 3.08},
        {"eye_spacing", {36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}, 1.67},
        {"mouth_width", {48, 54, 60, 64}, 4.15},
        {"chin_protrusion", {7, 8, 9}, 4.0},
    };
    const shape_modes modes = embedded_shape_modes();
    const Eigen::MatrixXd mean = embedded_mean_mm();
    const Eigen::Vector3d centroid = mean.colwise().mean().transpose();
    for (int k = 0; k < shape_mode_count; ++k) {
        const mode_case& c = cases[k];
        SCOPED_TRACE(c.name);
        ASSERT_STREQ(shape_mode_name(k), c.name);
        const Eigen::VectorXd d = modes.basis.col(k).cast<double>();
        EXPECT_NEAR(make_model::measurement_change(k, d), 1.0, 1e-5);
        EXPECT_NEAR(modes.sd[k], c.sd_mm, 0.01);

        Eigen::Vector3d move = Eigen::Vector3d::Zero(), turn = Eigen::Vector3d::Zero();
        double grow = 0.0, spread = 0.0;
        double largest = 0.0, in_region = 0.0;
        for (int v = 0; v < model_vertex_count; ++v) {
            const Eigen::Vector3d p = mean.row(v).transpose() - centroid;
            const Eigen::Vector3d dv = d.segment<3>(3 * v);
            move += dv;
            turn += p.cross(dv);
            grow += p.dot(dv);
            spread += p.squaredNorm();
            largest = std::max(largest, dv.norm());
            if (c.region.count(v)) in_region = std::max(in_region, dv.norm());
        }
        EXPECT_LT(move.norm() / (std::sqrt(double(model_vertex_count)) * d.norm()), 1e-5);
        EXPECT_LT(turn.norm() / (std::sqrt(spread) * d.norm()), 1e-5);
        EXPECT_LT(std::fabs(grow) / (std::sqrt(spread) * d.norm()), 1e-5);
        EXPECT_GE(in_region, 0.9 * largest);
    }
}

}  // namespace
}  // namespace face_fit
