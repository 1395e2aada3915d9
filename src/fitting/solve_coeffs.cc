#include "fitting/solve_coeffs.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace face_fit {

float equation_weight(std::optional<float> landmark_sigma, std::optional<float> model_sigma) {
    // Squares and their sum in double, narrowed before the division.
    const float s1 = landmark_sigma ? *landmark_sigma : std::sqrt(3.0f);
    const float s2 = model_sigma ? *model_sigma : 0.0f;
    const double d1 = static_cast<double>(s1);
    const double d2 = static_cast<double>(s2);
    return 1.0f / static_cast<float>(d1 * d1 + d2 * d2);
}

void coeff_solve_workspace::prepare(Eigen::Index k) {
    at.resize(k, 2 * 68);
    b.resize(2 * 68);
    m.resize(k, k);
    r.resize(k);
    c.resize(k);
    // The decompositions' storage, sized by decomposing the identity once (assigning a fresh
    // decomposition would copy its unset status).
    llt.compute(Eigen::MatrixXf::Identity(k, k));
    qr.compute(Eigen::MatrixXf::Identity(k, k));
    diag.resize(k);
    res.resize(k);
    dir.resize(k);
    mdir.resize(k);
    eq.resize(2 * 68);
}

void coeff_solve_workspace::prepare(const basis_model& model) {
    const Eigen::Index k = model.component_count();
    prepare(k);
    const Eigen::Index landmarks = model.rescaled_basis.rows() / 3;
    landmark_rows.resize(3 * k, landmarks);
    for (Eigen::Index d = 0; d < landmarks; ++d) {
        for (Eigen::Index j = 0; j < k; ++j) {
            for (Eigen::Index c = 0; c < 3; ++c) {
                landmark_rows(c * k + j, d) = model.rescaled_basis(3 * d + c, j);
            }
        }
    }
    landmark_rows_of = model.rescaled_basis.data();
}

void coeff_solve_workspace::prepare_landmark_grams(const basis_model& model) {
    const Eigen::Index k = model.component_count();
    const Eigen::Index landmarks = model.rescaled_basis.rows() / 3;
    landmark_grams.resize(k * (k + 1) / 2, landmarks);
    gram_weights.resize(landmarks);
    gram_sum.resize(k * (k + 1) / 2);
    for (Eigen::Index d = 0; d < landmarks; ++d) {
        Eigen::Index p = 0;
        for (Eigen::Index j = 0; j < k; ++j) {
            for (Eigen::Index l = j; l < k; ++l, ++p) {
                double g = 0.0;
                for (Eigen::Index c = 0; c < 3; ++c) {
                    g += double(model.rescaled_basis(3 * d + c, j)) *
                         double(model.rescaled_basis(3 * d + c, l));
                }
                landmark_grams(p, d) = float(g);
            }
        }
    }
    landmark_grams_of = model.rescaled_basis.data();
}

namespace {

// M x = A^T (A x) + reg x for the scaled equations' A^T (`at`), on the workspace's vectors.
template <typename At>
void apply_normal(coeff_solve_workspace& ws, const At& at, float reg_weight,
                  const Eigen::VectorXf& x, Eigen::VectorXf& out) {
    auto eq = ws.eq.head(at.cols());
    eq.noalias() = at.transpose() * x;
    out.noalias() = at * eq;
    out += reg_weight * x;
}

// M c = r (r in ws.r) by conjugate gradients preconditioned by M's diagonal, from `out` when
// it is a warm start, else from zero; c into `out`. False, `out` untouched, when the
// residual does not fall to cg_tolerance |r| within cg_max_steps or anything is not finite.
template <typename At>
bool conjugate_gradients(coeff_solve_workspace& ws, const At& at, float reg_weight,
                         bool warm_start, std::vector<float>& out) {
    const Eigen::Index k = at.rows();
    ++ws.cg_solves;
    if (ws.eq.size() < at.cols()) ws.eq.resize(at.cols());
    Eigen::VectorXf& x = ws.c;
    bool warm = warm_start && out.size() == static_cast<std::size_t>(k);
    if (warm) {
        x = Eigen::Map<const Eigen::VectorXf>(out.data(), k);
        warm = x.allFinite();
    }
    const float target = cg_tolerance * ws.r.norm();
    if (!std::isfinite(target)) {
        ++ws.cg_fallbacks;
        return false;
    }
    if (warm) {
        apply_normal(ws, at, reg_weight, x, ws.mdir);
        ws.res = ws.r - ws.mdir;
    } else {
        x.setZero(k);
        ws.res = ws.r;
    }
    ws.diag = at.rowwise().squaredNorm();
    ws.diag.array() += reg_weight;
    const float target2 = target * target;
    float rr = ws.res.squaredNorm();
    ws.dir = ws.res.cwiseQuotient(ws.diag);
    float rz = ws.res.dot(ws.dir);
    for (int step = 0; rr > target2; ++step) {
        if (step == cg_max_steps || !std::isfinite(rr)) {
            ++ws.cg_fallbacks;
            return false;
        }
        ++ws.cg_steps;
        apply_normal(ws, at, reg_weight, ws.dir, ws.mdir);
        const float alpha = rz / ws.dir.dot(ws.mdir);
        x += alpha * ws.dir;
        ws.res -= alpha * ws.mdir;
        rr = ws.res.squaredNorm();
        const float rz_next = ws.res.dot(ws.res.cwiseQuotient(ws.diag));
        ws.dir = ws.res.cwiseQuotient(ws.diag) + (rz_next / rz) * ws.dir;
        rz = rz_next;
    }
    if (!x.allFinite()) {
        ++ws.cg_fallbacks;
        return false;
    }
    out.assign(x.data(), x.data() + k);
    return true;
}

// Each landmark's two equations scaled by sqrt(weight w_i), A^T W A as a symmetric rank
// update of those, factorised by Cholesky.
void solve_weighted(coeff_solve_workspace& ws, const basis_model& model,
                    const affine_camera& camera, const point2_list& image_points,
                    const std::vector<int>& landmark_ids, const std::vector<float>& weights,
                    const Eigen::VectorXf& base, const Eigen::VectorXf* base2, float reg_weight,
                    int coeff_count, float weight, std::vector<float>& out, bool warm_start) {
    const Eigen::Index n = static_cast<Eigen::Index>(image_points.size());
    if (landmark_ids.size() < image_points.size() || weights.size() < image_points.size()) {
        throw std::invalid_argument("solve_coeffs_linear: sizes");
    }
    const Eigen::Index k = coeff_count;
    // The landmark variance 1 / weight (3 for the default equation weight, exactly).
    const float variance = 1.0f / weight;
    // The equations in the leading columns of storage sized for the most landmarks seen.
    if (ws.at.rows() != k || ws.at.cols() < 2 * n) ws.at.resize(k, std::max(2 * n, ws.at.cols()));
    if (ws.b.size() < 2 * n) ws.b.resize(2 * n);
    auto at = ws.at.leftCols(2 * n);
    auto b = ws.b.head(2 * n);
    const Eigen::Matrix<float, 2, 3> lin = camera.block<2, 3>(0, 0);
    // The basis rows of landmark d: from the landmark-major copy when it is this model's
    // (three contiguous rows of K), else where the model keeps them (column-major: component
    // c of coefficient j at 3 d + c + j * 3V). Same values and arithmetic either way.
    const bool copy = ws.landmark_rows_of == model.rescaled_basis.data() &&
                      ws.landmark_rows.rows() == 3 * k &&
                      ws.landmark_rows.cols() * 3 == model.rescaled_basis.rows();
    // The landmark Gram table serves a camera whose linear part is s R (R's first two rows):
    // L^T L has eigenvalues s^2, s^2 and 0, so L^T L = s^2 (I - r3 r3^T), r3 the unit normal
    // of its rows. A gap between the two eigenvalues of at most 1e-5 of their sum (float
    // rounding of such a camera) is taken as none: M then moves by at most that fraction.
    bool grams = ws.use_landmark_grams && !ws.iterative && copy && n > 0 &&
                 ws.landmark_grams_of == model.rescaled_basis.data() &&
                 ws.landmark_grams.rows() == k * (k + 1) / 2 &&
                 ws.landmark_grams.cols() == ws.landmark_rows.cols();
    float half_trace = 0.0f;
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    if (grams) {
        const Eigen::Vector3d l0 = lin.row(0).transpose().cast<double>();
        const Eigen::Vector3d l1 = lin.row(1).transpose().cast<double>();
        const double a = l0.squaredNorm(), c = l1.squaredNorm(), bb = l0.dot(l1);
        const double trace = a + c;
        const Eigen::Vector3d cross = l0.cross(l1);
        const double gap2 = (a - c) * (a - c) + 4.0 * bb * bb;
        grams = trace > 0.0 && gap2 <= 1e-10 * trace * trace && cross.squaredNorm() > 0.0;
        half_trace = float(0.5 * trace / double(variance));
        normal = cross.normalized().cast<float>();
    }
    if (grams) {
        ++ws.gram_solves;
        ws.gram_weights.setZero();
        ws.r.setZero(k);
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::size_t si = static_cast<std::size_t>(i);
        const int d = landmark_ids[si];
        if (grams) {
            // sqrt(w_i s^2) u_i into column i; r -= w_i B_i^T L^T (P v_i - y_i).
            const auto rows = ws.landmark_rows.col(d);
            const auto x = rows.segment(0, k), y = rows.segment(k, k), z = rows.segment(2 * k, k);
            const float ws2 = weights[si] * half_trace;
            ws.gram_weights[d] += ws2;
            const float su = std::sqrt(ws2);
            at.col(i) = (su * normal.x()) * x + (su * normal.y()) * y + (su * normal.z()) * z;
            Eigen::Vector3f v = base.segment<3>(3 * d);
            if (base2) v += base2->segment<3>(3 * d);
            const Eigen::Vector2f e = lin * v + camera.block<2, 1>(0, 3) - image_points[si];
            const Eigen::Vector3f t = (weights[si] / variance) * (lin.transpose() * e);
            ws.r.noalias() -= t.x() * x + t.y() * y + t.z() * z;
            continue;
        }
        const float s = std::sqrt(weights[si] / variance);
        const float a0 = s * lin(0, 0), a1 = s * lin(0, 1), a2 = s * lin(0, 2);
        const float b0 = s * lin(1, 0), b1 = s * lin(1, 1), b2 = s * lin(1, 2);
        if (copy) {
            const auto rows = ws.landmark_rows.col(d);
            const auto x = rows.segment(0, k), y = rows.segment(k, k), z = rows.segment(2 * k, k);
            at.col(2 * i) = a0 * x + a1 * y + a2 * z;
            at.col(2 * i + 1) = b0 * x + b1 * y + b2 * z;
        } else {
            const float* rows = model.rescaled_basis.data() + 3 * Eigen::Index(d);
            const Eigen::Index stride = model.rescaled_basis.rows();
            float* col0 = at.col(2 * i).data();
            float* col1 = at.col(2 * i + 1).data();
            for (Eigen::Index j = 0; j < k; ++j) {
                const float* e = rows + j * stride;
                col0[j] = a0 * e[0] + a1 * e[1] + a2 * e[2];
                col1[j] = b0 * e[0] + b1 * e[1] + b2 * e[2];
            }
        }
        Eigen::Vector3f v = base.segment<3>(3 * d);
        if (base2) v += base2->segment<3>(3 * d);
        const Eigen::Vector2f proj = lin * v + camera.block<2, 1>(0, 3);
        b.segment<2>(2 * i) = s * (proj - image_points[si]);
    }
    if (grams) {
        // M = sum_d w_d s^2 G_d (lower triangle, unpacked) - the rank update of the u_i.
        ws.gram_sum.noalias() = ws.landmark_grams * ws.gram_weights;
        ws.m.resize(k, k);
        Eigen::Index p = 0;
        for (Eigen::Index j = 0; j < k; ++j) {
            ws.m.col(j).tail(k - j) = ws.gram_sum.segment(p, k - j);
            p += k - j;
        }
        ws.m.selfadjointView<Eigen::Lower>().rankUpdate(at.leftCols(n), -1.0f);
    } else {
        ws.r.setZero(k);
        if (n > 0) {
            ws.r.noalias() = at * b;
            ws.r = -ws.r;
        }
    }
    if (ws.iterative && n > 0 && conjugate_gradients(ws, at, reg_weight, warm_start, out)) {
        return;
    }

    if (!grams) {
        ws.m.setZero(k, k);
        if (n > 0) ws.m.selfadjointView<Eigen::Lower>().rankUpdate(at);
    }
    ws.m.diagonal().array() += reg_weight;
    ws.m.triangularView<Eigen::StrictlyUpper>() = ws.m.transpose();
    // Cholesky in place on the workspace's storage; the solve too.
    ws.llt.compute(ws.m);
    ws.c = ws.r;
    if (ws.llt.info() == Eigen::Success) {
        ws.llt.solveInPlace(ws.c);
    } else {
        ws.qr.compute(ws.m);
        ws.c = ws.qr.solve(ws.r);
    }
    out.assign(ws.c.data(), ws.c.data() + k);
}

}  // namespace

void solve_coeffs_linear(coeff_solve_workspace& ws, basis_sums& sums, const basis_model& model,
                         const affine_camera& camera, const point2_list& image_points,
                         const std::vector<int>& landmark_ids, const Eigen::VectorXf& base,
                         const Eigen::VectorXf* base2, float reg_weight, int coeff_count,
                         float weight, std::vector<float>& out, const std::vector<float>& weights,
                         bool warm_start) {
    using Eigen::Index;
    if (!weights.empty()) {
        solve_weighted(ws, model, camera, image_points, landmark_ids, weights, base, base2,
                       reg_weight, coeff_count, weight, out, warm_start);
        return;
    }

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

    if (sums.serves(k, n) && landmark_ids.size() >= static_cast<std::size_t>(n)) {
        const basis_sums::entry& e = sums.find(model, landmark_ids.data(), n);

        // r = -w sum_i B_i^T (C^T b_i).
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
            const float* rows_d = basis + 3 * d;
            for (Index j = 0; j < k; ++j) {
                const float* row = rows_d + j * stride;
                r[j] += u0 * row[0] + u1 * row[1] + u2 * row[2];
            }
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
        const double* g[6];
        for (int bl = 0; bl < 6; ++bl) g[bl] = e.block(bl);
        Index p = 0;
        for (Index j = 0; j < k; ++j) {
            float* col = ws.m.col(j).data();
            for (Index l = j; l < k; ++l, ++p) {
                col[l] = static_cast<float>(s[0] * g[0][p] + s[1] * g[1][p] + s[2] * g[2][p] +
                                            s[3] * g[3][p] + s[4] * g[4][p] + s[5] * g[5][p]);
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

}  // namespace face_fit
