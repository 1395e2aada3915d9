#include "fitting/solve_coeffs_linear.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace face_fit {

float equation_weight(std::optional<float> landmark_sigma, std::optional<float> model_sigma) {
    // Squares and their sum in double, narrowed before the division.
    const float s1 = landmark_sigma ? *landmark_sigma : std::sqrt(3.0f);
    const float s2 = model_sigma ? *model_sigma : 0.0f;
    const double d1 = static_cast<double>(s1);
    const double d2 = static_cast<double>(s2);
    return 1.0f / static_cast<float>(d1 * d1 + d2 * d2);
}

namespace {

using Eigen::Index;

// A^T A for the landmark blocks A_i = C B_i (C the camera's linear part over the equations
// in use, B_i the 3 x K basis rows of landmark i) is sum_ab (C^T C)_ab G_ab with
// G_ab = sum_i B_i[a]^T B_i[b]. The G blocks depend on the basis rows of the landmarks only,
// so they are kept per thread and reused from call to call; a solve then combines six K x K
// blocks instead of forming A^T A from the equations. As C^T C is symmetric, the six blocks
// kept are G_00, G_11, G_22 and G_ab + G_ba for a < b, lower triangles only, in double.
//
// An entry holds a copy of the basis rows it was built from and is used only when they are
// equal, bit for bit, to the rows read now: it does not depend on where a model lives, so a
// model freed and another allocated at its address is not mistaken for the old one, and the
// fitters of several faces (each with its own copy of the same model) share entries.
constexpr Index gram_max_k = 64;
constexpr Index gram_max_n = 68;
constexpr Index gram_packed = gram_max_k * (gram_max_k + 1) / 2;
constexpr int gram_slots = 4;  // two models x two landmark sets

struct gram_entry {
    Index k = 0, n = 0;      // k == 0: empty
    unsigned long used = 0;  // last use, for replacing the least recently used entry
    int ids[gram_max_n];
    double blocks[6][gram_packed];            // packed lower triangles, column after column
    float rows[gram_max_n * gram_max_k * 3];  // basis row (3 d_i + a, j) at (i k + j) 3 + a
};

struct gram_cache {
    gram_entry entries[gram_slots];
    unsigned long clock = 0;
};

// Fixed-size storage (about 600 KB), allocated on the thread's first solve so that a new
// landmark set or model later allocates nothing.
gram_cache& thread_gram_cache() {
    thread_local std::unique_ptr<gram_cache> cache(new gram_cache);
    return *cache;
}

std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Whether the entry was built from these ids and exactly these basis rows.
bool entry_matches(const gram_entry& e, const float* basis, Index stride, Index k, Index n,
                   const int* ids) {
    if (e.k != k || e.n != n || !std::equal(ids, ids + n, e.ids)) return false;
    for (Index i = 0; i < n; ++i) {
        const float* rows_d = basis + 3 * static_cast<Index>(ids[i]);
        const float* copy = e.rows + i * k * 3;
        std::uint32_t changed = 0;
        for (Index j = 0; j < k; ++j, copy += 3) {
            const float* src = rows_d + j * stride;
            changed |= (bits(copy[0]) ^ bits(src[0])) | (bits(copy[1]) ^ bits(src[1])) |
                       (bits(copy[2]) ^ bits(src[2]));
        }
        if (changed != 0) return false;
    }
    return true;
}

void build_entry(gram_entry& e, const float* basis, Index stride, Index k, Index n,
                 const int* ids) {
    for (Index i = 0; i < n; ++i) {
        const float* rows_d = basis + 3 * static_cast<Index>(ids[i]);
        float* copy = e.rows + i * k * 3;
        for (Index j = 0; j < k; ++j, copy += 3) {
            const float* src = rows_d + j * stride;
            copy[0] = src[0];
            copy[1] = src[1];
            copy[2] = src[2];
        }
    }
    for (auto& block : e.blocks) std::fill(block, block + k * (k + 1) / 2, 0.0);
    for (Index i = 0; i < n; ++i) {
        const float* r = e.rows + i * k * 3;
        Index p = 0;
        for (Index j = 0; j < k; ++j) {
            const double xj = r[3 * j], yj = r[3 * j + 1], zj = r[3 * j + 2];
            for (Index l = j; l < k; ++l, ++p) {
                const double xl = r[3 * l], yl = r[3 * l + 1], zl = r[3 * l + 2];
                e.blocks[0][p] += xl * xj;
                e.blocks[1][p] += yl * yj;
                e.blocks[2][p] += zl * zj;
                e.blocks[3][p] += xl * yj + yl * xj;
                e.blocks[4][p] += xl * zj + zl * xj;
                e.blocks[5][p] += yl * zj + zl * yj;
            }
        }
    }
    e.k = k;
    e.n = n;
    std::copy(ids, ids + n, e.ids);
}

// The entry for these rows, built in place of the least recently used one when none holds
// them.
const gram_entry& find_entry(const float* basis, Index stride, Index k, Index n,
                             const int* ids) {
    gram_cache& cache = thread_gram_cache();
    gram_entry* oldest = &cache.entries[0];
    for (gram_entry& e : cache.entries) {
        if (entry_matches(e, basis, stride, k, n, ids)) {
            e.used = ++cache.clock;
            return e;
        }
        if (e.used < oldest->used) oldest = &e;
    }
    build_entry(*oldest, basis, stride, k, n, ids);
    oldest->used = ++cache.clock;
    return *oldest;
}

}  // namespace

void solve_coeffs_linear(coeff_solve_workspace& ws, const basis_model& model,
                         const affine_camera& camera, const point2_list& image_points,
                         const std::vector<int>& landmark_ids, const Eigen::VectorXf& base,
                         const Eigen::VectorXf* base2, float reg_weight, int coeff_count,
                         float weight, std::vector<float>& out) {
    using Eigen::Index;

    // The system is P V c = y - P v with P block diagonal (the camera once per landmark) and
    // V the landmarks' rescaled basis rows with a zero fourth row. Each landmark block is the
    // camera's 3x3 part times three basis rows, read where they are. A camera whose third row
    // is (0, 0, 0, 1) makes every third equation 0 = 1 - 1, contributing nothing: those
    // equations are left out.
    const Index n = static_cast<Index>(image_points.size());
    const Index k = coeff_count;
    const bool affine_third_row = camera(2, 0) == 0.0f && camera(2, 1) == 0.0f &&
                                  camera(2, 2) == 0.0f && camera(2, 3) == 1.0f;
    const int rows = affine_third_row ? 2 : 3;
    const Index equations = rows * n;

    const float* basis = model.rescaled_basis.data();
    const Index stride = model.rescaled_basis.rows();  // column-major: column j at j * stride
    const auto base_point = [&](Index d, float& vx, float& vy, float& vz) {
        vx = base[3 * d];
        vy = base[3 * d + 1];
        vz = base[3 * d + 2];
        if (base2) {
            vx = vx + (*base2)[3 * d];
            vy = vy + (*base2)[3 * d + 1];
            vz = vz + (*base2)[3 * d + 2];
        }
    };

    if (n > 0 && n <= gram_max_n && k > 0 && k <= gram_max_k &&
        landmark_ids.size() >= static_cast<std::size_t>(n)) {
        const gram_entry& e = find_entry(basis, stride, k, n, landmark_ids.data());

        // r = -w sum_i B_i^T (C^T b_i), on the entry's copy of the rows (equal to the model's).
        ws.r.setZero(k);
        float* r = ws.r.data();
        for (Index i = 0; i < n; ++i) {
            const Index d = landmark_ids[static_cast<std::size_t>(i)];
            const point2& p = image_points[static_cast<std::size_t>(i)];
            float vx, vy, vz;
            base_point(d, vx, vy, vz);
            const float target[3] = {p.x(), p.y(), 1.0f};
            float u0 = 0.0f, u1 = 0.0f, u2 = 0.0f;
            for (int rr = 0; rr < rows; ++rr) {
                const float c0 = camera(rr, 0), c1 = camera(rr, 1), c2 = camera(rr, 2);
                const float bi = c0 * vx + c1 * vy + c2 * vz + camera(rr, 3) - target[rr];
                u0 += c0 * bi;
                u1 += c1 * bi;
                u2 += c2 * bi;
            }
            const float* row = e.rows + i * k * 3;
            for (Index j = 0; j < k; ++j, row += 3) r[j] += u0 * row[0] + u1 * row[1] + u2 * row[2];
        }
        ws.r *= -weight;

        // M = w sum_ab (C^T C)_ab G_ab + reg I, C^T C over the equations in use, in double,
        // rounded once; lower triangle, then mirrored.
        double s[6] = {};  // 00, 11, 22, 01, 02, 12
        for (int rr = 0; rr < rows; ++rr) {
            const double c0 = camera(rr, 0), c1 = camera(rr, 1), c2 = camera(rr, 2);
            s[0] += c0 * c0;
            s[1] += c1 * c1;
            s[2] += c2 * c2;
            s[3] += c0 * c1;
            s[4] += c0 * c2;
            s[5] += c1 * c2;
        }
        for (double& v : s) v *= static_cast<double>(weight);
        ws.m.resize(k, k);
        Index p = 0;
        for (Index j = 0; j < k; ++j) {
            float* col = ws.m.col(j).data();
            for (Index l = j; l < k; ++l, ++p) {
                col[l] = static_cast<float>(s[0] * e.blocks[0][p] + s[1] * e.blocks[1][p] +
                                            s[2] * e.blocks[2][p] + s[3] * e.blocks[3][p] +
                                            s[4] * e.blocks[4][p] + s[5] * e.blocks[5][p]);
            }
        }
        ws.m.triangularView<Eigen::StrictlyUpper>() = ws.m.transpose();
        ws.m.diagonal().array() += reg_weight;
    } else {
        // Larger systems: A^T from the equations and w A^T A as a symmetric rank update.
        if (ws.at.rows() != k || ws.at.cols() < equations) {
            ws.at.resize(k, std::max<Index>(equations, ws.at.cols()));
        }
        if (ws.b.size() < equations) ws.b.resize(equations);

        for (Index i = 0; i < n; ++i) {
            const Index d = landmark_ids[static_cast<std::size_t>(i)];
            const point2& p = image_points[static_cast<std::size_t>(i)];
            float vx, vy, vz;
            base_point(d, vx, vy, vz);
            const float target[3] = {p.x(), p.y(), 1.0f};
            for (int rr = 0; rr < rows; ++rr) {
                const float c0 = camera(rr, 0), c1 = camera(rr, 1), c2 = camera(rr, 2);
                ws.b[rows * i + rr] = c0 * vx + c1 * vy + c2 * vz + camera(rr, 3) - target[rr];
            }
            float* col = ws.at.col(rows * i).data();
            const float* rows_d = basis + 3 * d;
            for (int rr = 0; rr < rows; ++rr, col += k) {
                const float c0 = camera(rr, 0), c1 = camera(rr, 1), c2 = camera(rr, 2);
                for (Index j = 0; j < k; ++j) {
                    const float* e = rows_d + j * stride;
                    col[j] = c0 * e[0] + c1 * e[1] + c2 * e[2];
                }
            }
        }

        const auto at = ws.at.leftCols(equations);
        const auto b = ws.b.head(equations);

        // M = w A^T A + reg I as a symmetric rank update of the lower triangle, then mirrored:
        // the decomposition reads the whole matrix.
        // With no equations M is reg I and r is zero (the product kernels are not asked for an
        // empty inner dimension).
        ws.m.setZero(k, k);
        ws.r.setZero(k);
        if (equations > 0) {
            ws.m.selfadjointView<Eigen::Lower>().rankUpdate(at, weight);
            ws.m.triangularView<Eigen::StrictlyUpper>() = ws.m.transpose();
            ws.r.noalias() = at * b;
            ws.r *= -weight;
        }
        ws.m.diagonal().array() += reg_weight;
    }

    // Column-pivoting QR of M and its solve for the one right-hand side, on storage of the
    // workspace (the decomposition's own solve copies the right-hand side first).
    ws.qr.compute(ws.m);
    out.resize(static_cast<std::size_t>(k));
    const Index nonzero = ws.qr.nonzeroPivots();
    if (nonzero == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    // c = Q^T r, the reflectors applied in order as the decomposition's own solve applies
    // them; written out because that solve evaluates tau * essential into a heap temporary
    // for every reflector.
    ws.c = ws.r;
    const auto& qr = ws.qr.matrixQR();
    const auto& tau = ws.qr.hCoeffs();
    for (Index j = 0; j < nonzero; ++j) {
        const Index tail = k - j - 1;
        if (tail == 0) {
            ws.c(j) *= 1.0f - tau(j);
        } else if (tau(j) != 0.0f) {
            const auto essential = qr.col(j).tail(tail);
            auto bottom = ws.c.segment(j + 1, tail);
            const float t = essential.dot(bottom) + ws.c(j);
            ws.c(j) -= tau(j) * t;
            bottom -= (tau(j) * essential) * t;
        }
    }
    ws.qr.matrixQR()
        .topLeftCorner(nonzero, nonzero)
        .triangularView<Eigen::Upper>()
        .solveInPlace(ws.c.head(nonzero));
    const auto& perm = ws.qr.colsPermutation().indices();
    for (Index i = 0; i < nonzero; ++i) out[static_cast<std::size_t>(perm(i))] = ws.c(i);
    for (Index i = nonzero; i < k; ++i) out[static_cast<std::size_t>(perm(i))] = 0.0f;
}

std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count,
                                       std::optional<float> landmark_sigma,
                                       std::optional<float> model_sigma) {
    // Different threads may solve at once; each keeps its own working storage.
    thread_local coeff_solve_workspace ws;
    const Eigen::VectorXf& base = base_shape.size() == 0 ? model.mean : base_shape;
    std::vector<float> out;
    solve_coeffs_linear(ws, model, camera, image_points, landmark_ids, base, nullptr,
                        reg_weight, coeff_count ? *coeff_count : model.component_count(),
                        equation_weight(landmark_sigma, model_sigma), out);
    return out;
}

}  // namespace face_fit
