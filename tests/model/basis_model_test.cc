#include <gtest/gtest.h>

#include <cmath>

#include "model/basis_model.h"
#include "model/embedded_tables.h"
#include "model/model_builders.h"

namespace face_fit {
namespace {

struct count_case {
    int requested;
    int expected;
};

TEST(ModelBuilders, ShapeComponentCountRule) {
    for (const count_case c :
         {count_case{60, 60}, {1, 1}, {199, 199}, {0, 199}, {-1, 199}, {200, 199}}) {
        SCOPED_TRACE(c.requested);
        const basis_model m = build_shape_model(c.requested);
        EXPECT_EQ(m.component_count(), c.expected);
        EXPECT_EQ(m.basis.rows(), 204);
        EXPECT_EQ(m.basis.cols(), c.expected);
        EXPECT_EQ(m.variances.size(), c.expected);
        EXPECT_EQ(m.mean.size(), 204);  // the mean is always whole
    }
}

TEST(ModelBuilders, ExpressionComponentCountRule) {
    for (const count_case c : {count_case{29, 29}, {30, 29}, {0, 29}, {-5, 29}, {1, 1}, {7, 7}}) {
        SCOPED_TRACE(c.requested);
        const basis_model m = build_expression_model(c.requested);
        EXPECT_EQ(m.component_count(), c.expected);
        EXPECT_EQ(m.basis.rows(), 204);
        EXPECT_EQ(m.mean.size(), 204);
    }
}

TEST(ModelBuilders, CopiesTheRowMajorTables) {
    const basis_model shape = build_shape_model(60);
    for (int r = 0; r < 204; ++r) {
        EXPECT_EQ(shape.basis(r, 59), shape_basis_table[199 * r + 59]);
        EXPECT_EQ(shape.basis(r, 0), shape_basis_table[199 * r]);
        EXPECT_EQ(shape.mean[r], shape_mean_table[r]);
    }
    EXPECT_EQ(shape.variances[59], shape_variance_table[59]);

    const basis_model expr = build_expression_model(29);
    for (int r = 0; r < 204; ++r) {
        EXPECT_EQ(expr.basis(r, 28), expression_basis_table[29 * r + 28]);
        EXPECT_EQ(expr.mean[r], expression_mean_table[r]);
    }
}

TEST(BasisModel, RescaledColumnsAreScaledBySqrtOfVariance) {
    const basis_model m = build_shape_model(60);
    for (int c = 0; c < m.component_count(); ++c) {
        const float s = std::sqrt(m.variances[c]);
        for (int r = 0; r < 204; ++r) {
            // Computed as one float product, so it is exact, not merely close.
            EXPECT_EQ(m.rescaled_basis(r, c), m.basis(r, c) * s) << r << ", " << c;
        }
    }
}

TEST(BasisModel, InstancePadsShortCoefficientArrays) {
    const basis_model m = build_shape_model(60);
    EXPECT_EQ(m.instance({}), m.mean);
    EXPECT_EQ(m.instance(std::vector<float>(60, 0.0f)), m.mean);

    const std::vector<float> three{0.5f, -1.0f, 2.0f};
    std::vector<float> padded(60, 0.0f);
    std::copy(three.begin(), three.end(), padded.begin());
    EXPECT_EQ(m.instance(three), m.instance(padded));

    // Entries beyond the component count are not used.
    std::vector<float> longer = padded;
    longer.push_back(100.0f);
    EXPECT_EQ(m.instance(longer), m.instance(padded));

    const Eigen::VectorXf expected = m.mean + 0.5f * m.rescaled_basis.col(0) -
                                     m.rescaled_basis.col(1) + 2.0f * m.rescaled_basis.col(2);
    EXPECT_LT((m.instance(three) - expected).cwiseAbs().maxCoeff(),
              1e-5f * m.mean.cwiseAbs().maxCoeff());
}

TEST(BasisModel, RescaledBasisRowsOfAVertex) {
    const basis_model m = build_expression_model(29);
    const Eigen::Matrix<float, 3, Eigen::Dynamic> rows = m.rescaled_basis_rows(30);
    ASSERT_EQ(rows.cols(), 29);
    EXPECT_EQ(rows, m.rescaled_basis.middleRows(90, 3));
}

}  // namespace
}  // namespace face_fit
