#include "model/model_builders.h"

#include "model/embedded_tables.h"

namespace face_fit {
namespace {

// Copies the mean, the first n basis columns of a row-major table and the first n variances.
basis_model build_model(const float* mean, const float* basis, const float* variances,
                        int table_components, int count) {
    const int n = (count >= 1 && count <= table_components) ? count : table_components;
    using row_major = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const row_major> table(basis, shape_vector_size, table_components);
    return basis_model(Eigen::Map<const Eigen::VectorXf>(mean, shape_vector_size),
                       table.leftCols(n), Eigen::Map<const Eigen::VectorXf>(variances, n));
}

}  // namespace

basis_model build_shape_model(int count) {
    return build_model(shape_mean_table, shape_basis_table, shape_variance_table,
                       shape_table_components, count);
}

basis_model build_expression_model(int count) {
    return build_model(expression_mean_table, expression_basis_table, expression_variance_table,
                       expression_table_components, count);
}

}  // namespace face_fit
