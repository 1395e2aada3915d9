#pragma once
// Sums over the basis rows of a landmark set, kept with a model so that a coefficient solve
// forms its normal matrix from six K x K blocks instead of from the equations.

#include <vector>

#include <Eigen/Core>

#include "model/basis_model.h"

namespace face_fit {

/// For the landmark blocks A_i = C B_i of a solve (C the camera's linear part over the
/// equations in use, B_i the 3 x K basis rows of landmark i), A^T A = sum_ab (C^T C)_ab G_ab
/// with G_ab = sum_i B_i[a]^T B_i[b]. The G blocks depend on the model and the landmark set
/// only. As C^T C is symmetric, the six blocks kept are G_00, G_11, G_22 and G_ab + G_ba for
/// a < b: packed lower triangles, column after column, in double.
///
/// The sums belong to one model: `prepare` sizes them for it and forgets every entry, and is
/// called again whenever the model is rebuilt. Entries for up to `slot_count` landmark sets
/// (the fitter uses three: all 68, and 17..67 with either jaw half) are built on first use in
/// storage allocated by `prepare`, so a solve allocates nothing.
class basis_sums {
public:
    static constexpr Eigen::Index max_k = 64;
    static constexpr Eigen::Index max_n = 68;
    static constexpr int slot_count = 3;

    struct entry {
        Eigen::Index n = 0;  ///< 0: empty
        unsigned long used = 0;
        int ids[max_n];
        std::vector<double> blocks;  ///< 6 packed K x K lower triangles, one after the other
        const double* block(int b) const { return blocks.data() + b * packed; }
        Eigen::Index packed = 0;
    };

    /// Sizes the storage for the first k components of `model` (all when k is negative;
    /// nothing when there are more than max_k) and empties every entry.
    void prepare(const basis_model& model, Eigen::Index k = -1);

    /// Whether the sums can serve a solve of k components of the model over n landmarks.
    bool serves(Eigen::Index k, Eigen::Index n) const {
        return k > 0 && k == k_ && n > 0 && n <= max_n;
    }

    /// The entry of these landmark ids (n of them, serves(k, n) holding) of the model the
    /// sums were prepared for, built in place of the least recently used one when none holds
    /// them.
    const entry& find(const basis_model& model, const int* ids, Eigen::Index n);

private:
    Eigen::Index k_ = 0;
    unsigned long clock_ = 0;
    entry entries_[slot_count];
};

}  // namespace face_fit
