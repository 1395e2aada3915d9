#include "fitting/basis_sums.h"

#include <algorithm>

namespace face_fit {

using Eigen::Index;

void basis_sums::prepare(const basis_model& model, Index k) {
    if (k < 0 || k > model.component_count()) k = model.component_count();
    k_ = 0;
    clock_ = 0;
    for (entry& e : entries_) e.n = 0;
    if (k <= 0 || k > max_k) return;
    const Index packed = k * (k + 1) / 2;
    for (entry& e : entries_) {
        e.blocks.resize(static_cast<std::size_t>(6 * packed));
        e.packed = packed;
        e.used = 0;
    }
    k_ = k;
}

const basis_sums::entry& basis_sums::find(const basis_model& model, const int* ids, Index n) {
    entry* oldest = &entries_[0];
    for (entry& e : entries_) {
        if (e.n == n && std::equal(ids, ids + n, e.ids)) {
            e.used = ++clock_;
            return e;
        }
        if (e.used < oldest->used) oldest = &e;
    }

    entry& e = *oldest;
    const Index k = k_;
    const float* basis = model.rescaled_basis.data();
    const Index stride = model.rescaled_basis.rows();  // column-major: column j at j * stride
    std::fill(e.blocks.begin(), e.blocks.end(), 0.0);
    double* g[6];
    for (int b = 0; b < 6; ++b) g[b] = e.blocks.data() + b * e.packed;
    for (Index i = 0; i < n; ++i) {
        const float* rows = basis + 3 * static_cast<Index>(ids[i]);
        Index p = 0;
        for (Index j = 0; j < k; ++j) {
            const float* rj = rows + j * stride;
            const double xj = rj[0], yj = rj[1], zj = rj[2];
            for (Index l = j; l < k; ++l, ++p) {
                const float* rl = rows + l * stride;
                const double xl = rl[0], yl = rl[1], zl = rl[2];
                g[0][p] += xl * xj;
                g[1][p] += yl * yj;
                g[2][p] += zl * zj;
                g[3][p] += xl * yj + yl * xj;
                g[4][p] += xl * zj + zl * xj;
                g[5][p] += yl * zj + zl * yj;
            }
        }
    }
    e.n = n;
    std::copy(ids, ids + n, e.ids);
    e.used = ++clock_;
    return e;
}

}  // namespace face_fit
