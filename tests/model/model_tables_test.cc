// The figures that identify the embedded tables: exact samples, orderings and ranges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "model/default_model.h"
#include "model/embedded_tables.h"

namespace face_fit {
namespace {

constexpr int rows = shape_vector_size;

double column_norm(const float* basis, int cols, int c) {
    double s = 0.0;
    for (int r = 0; r < rows; ++r) s += double(basis[r * cols + c]) * basis[r * cols + c];
    return std::sqrt(s);
}

double column_cosine(const float* basis, int cols, int a, int b) {
    double s = 0.0;
    for (int r = 0; r < rows; ++r) s += double(basis[r * cols + a]) * basis[r * cols + b];
    return s / (column_norm(basis, cols, a) * column_norm(basis, cols, b));
}

// Root mean square over the 68 vertices of the move of one rescaled unit of component c.
double rms_move(const float* basis, const float* variances, int cols, int c) {
    return column_norm(basis, cols, c) * std::sqrt(double(variances[c])) /
           std::sqrt(double(model_vertex_count));
}

const float* vertex(const float* shape, int v) { return shape + 3 * v; }

// These figures describe the default model; a model embedded with -DFACE_FIT_MODEL_DIR
// from another folder is not held to them.
class ModelTables : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::default_model_embedded())
            GTEST_SKIP() << "another model is embedded: " << FACE_FIT_MODEL_DIR;
    }
};

TEST_F(ModelTables, MeanShapeFrameAndExactFigures) {
    const float* m = shape_mean_table;
    EXPECT_EQ(vertex(m, 0)[0], -73476.297f);
    EXPECT_EQ(vertex(m, 0)[1], 26338.525f);
    EXPECT_EQ(vertex(m, 0)[2], 16946.793f);
    EXPECT_EQ(vertex(m, 16)[0], 72671.234f);
    EXPECT_NEAR(vertex(m, 16)[2], 17099.0f, 50.0f);
    EXPECT_EQ(vertex(m, 8)[1], -77982.617f);
    EXPECT_EQ(vertex(m, 24)[1], 56829.469f);
    EXPECT_EQ(vertex(m, 30)[2], 131227.41f);
    for (int v = 0; v < model_vertex_count; ++v) {
        SCOPED_TRACE(v);
        if (v != 0) EXPECT_GT(vertex(m, v)[0], vertex(m, 0)[0]);
        if (v != 16) EXPECT_LT(vertex(m, v)[0], vertex(m, 16)[0]);
        if (v != 8) EXPECT_GT(vertex(m, v)[1], vertex(m, 8)[1]);
        if (v != 24) EXPECT_LT(vertex(m, v)[1], vertex(m, 24)[1]);
        if (v != 30) EXPECT_LT(vertex(m, v)[2], vertex(m, 30)[2]);
        if (v != 0 && v != 16)
            EXPECT_GT(vertex(m, v)[2], std::max(vertex(m, 0)[2], vertex(m, 16)[2]));
    }
    EXPECT_NEAR(vertex(m, 16)[0] - vertex(m, 0)[0], 146000.0f, 1000.0f);
}

TEST_F(ModelTables, MeanShapeIsAFace) {
    const float* m = shape_mean_table;
    // Side of landmarks 0-7 and the eye 36-41 at smaller x than their mirror images.
    EXPECT_LT(vertex(m, 36)[0], vertex(m, 45)[0]);
    EXPECT_LT(vertex(m, 39)[0], vertex(m, 42)[0]);
    EXPECT_LT(vertex(m, 48)[0], vertex(m, 54)[0]);
    // Up: brows over eyes over nose tip over mouth over chin.
    EXPECT_GT(vertex(m, 19)[1], vertex(m, 37)[1]);
    EXPECT_GT(vertex(m, 37)[1], vertex(m, 30)[1]);
    EXPECT_GT(vertex(m, 30)[1], vertex(m, 51)[1]);
    EXPECT_GT(vertex(m, 57)[1], vertex(m, 8)[1]);
    // Depth: nose tip well in front of the eyes, eyes in front of the jaw contour ends.
    EXPECT_GT(vertex(m, 30)[2] - vertex(m, 39)[2], 25000.0f);
    EXPECT_GT(vertex(m, 36)[2], vertex(m, 0)[2] + 30000.0f);
    // Jaw contour recedes from the chin towards the ears.
    for (int v = 1; v <= 8; ++v) EXPECT_GT(vertex(m, v)[2], vertex(m, v - 1)[2]) << v;
    for (int v = 9; v <= 16; ++v) EXPECT_LT(vertex(m, v)[2], vertex(m, v - 1)[2]) << v;
}

TEST_F(ModelTables, IdentityFigures) {
    const float* b = shape_basis_table;
    const float* var = shape_variance_table;
    const int k = shape_table_components;
    EXPECT_EQ(var[0], 884336.25f);
    EXPECT_EQ(var[59], 25960.096f);
    EXPECT_EQ(var[198], 3750.6396f);
    EXPECT_EQ(b[0], -0.0033326992f);
    EXPECT_EQ(b[1], 0.0014021131f);
    for (int c = 1; c < k; ++c) EXPECT_LT(var[c], var[c - 1]) << c;

    double shortest = 1e30, longest = 0.0, largest_cosine = 0.0;
    for (int c = 0; c < k; ++c) {
        shortest = std::min(shortest, column_norm(b, k, c));
        longest = std::max(longest, column_norm(b, k, c));
        if (c + 1 < k)
            largest_cosine = std::max(largest_cosine, std::fabs(column_cosine(b, k, c, c + 1)));
    }
    EXPECT_GE(shortest, 0.0196);
    EXPECT_LE(longest, 0.0590);
    EXPECT_GT(longest, 0.050);  // the range is used, not just respected
    EXPECT_NEAR(largest_cosine, 0.43, 0.03);

    double smallest_move = 1e30, largest_move = 0.0;
    for (int c = 0; c < 60; ++c) {
        smallest_move = std::min(smallest_move, rms_move(b, var, k, c));
        largest_move = std::max(largest_move, rms_move(b, var, k, c));
    }
    EXPECT_GE(smallest_move, 0.76);
    EXPECT_LE(largest_move, 2.98);
    EXPECT_LT(smallest_move, 0.85);
    EXPECT_GT(largest_move, 2.8);
}

TEST_F(ModelTables, ExpressionFigures) {
    const float* b = expression_basis_table;
    const float* var = expression_variance_table;
    const float* mean = expression_mean_table;
    const int k = expression_table_components;
    EXPECT_EQ(var[0], 99.557091f);
    EXPECT_EQ(var[28], 5.1940207f);
    EXPECT_EQ(b[0], -0.12471011f);
    EXPECT_EQ(b[1], -0.16303639f);
    EXPECT_EQ(mean[0], -110.90606f);
    EXPECT_EQ(mean[1], -7804.3057f);
    EXPECT_EQ(mean[2], 814.50043f);
    for (int c = 1; c < k; ++c) EXPECT_LT(var[c], var[c - 1]) << c;

    double shortest = 1e30, longest = 0.0, smallest_move = 1e30, largest_move = 0.0;
    for (int c = 0; c < k; ++c) {
        shortest = std::min(shortest, column_norm(b, k, c));
        longest = std::max(longest, column_norm(b, k, c));
        smallest_move = std::min(smallest_move, rms_move(b, var, k, c));
        largest_move = std::max(largest_move, rms_move(b, var, k, c));
    }
    EXPECT_NEAR(shortest, 7118.0, 5.0);
    EXPECT_NEAR(longest, 18898.0, 5.0);
    EXPECT_NEAR(smallest_move, 2817.0, 5.0);
    EXPECT_NEAR(largest_move, 17244.0, 5.0);

    // The mean offset is not zero and stays within its per-coordinate ranges.
    const float low[3] = {-238.0f, -8436.0f, 629.0f}, high[3] = {72.0f, -7508.0f, 1208.0f};
    for (int c = 0; c < 3; ++c) {
        float lo = 1e30f, hi = -1e30f;
        for (int v = 0; v < model_vertex_count; ++v) {
            lo = std::min(lo, mean[3 * v + c]);
            hi = std::max(hi, mean[3 * v + c]);
        }
        EXPECT_NEAR(lo, low[c], 2.0f) << c;
        EXPECT_NEAR(hi, high[c], 2.0f) << c;
    }
}

}  // namespace
}  // namespace face_fit
