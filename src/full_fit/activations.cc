#include "full_fit/activations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace face_fit {
namespace {

constexpr int K = activation_count;
using vector_k = Eigen::Matrix<double, K, 1>;
using matrix_k = Eigen::Matrix<double, K, K>;
using vector_rows = Eigen::Matrix<double, activation_rows, 1>;

// The Cholesky factor of g on the passive set, grown by one action at a time (one new row,
// K^2 work) and rebuilt when an action leaves (rare).
struct passive_factor {
    int n = 0;
    int index[K];
    double l[K][K];     // row i belongs to action index[i]; lower triangle
    double inverse[K];  // 1 / l[i][i]: multiplies in place of the divisions on the solve's path

    // Appends action j; false (and nothing changed) when g on the set is not positive
    // definite to working precision.
    bool add(const matrix_k& g, int j) {
        for (int i = 0; i < n; ++i) {
            double v = g(index[i], j);
            for (int m = 0; m < i; ++m) v -= l[i][m] * l[n][m];
            l[n][i] = v * inverse[i];
        }
        double d = g(j, j);
        for (int m = 0; m < n; ++m) d -= l[n][m] * l[n][m];
        if (!(d > 1e-14 * g(j, j))) return false;
        l[n][n] = std::sqrt(d);
        inverse[n] = 1.0 / l[n][n];
        index[n++] = j;
        return true;
    }
    // The unconstrained minimiser on the passive set, zero elsewhere.
    void solve(const vector_k& c, vector_k& s) const {
        double y[K];
        for (int i = 0; i < n; ++i) {
            double v = c[index[i]];
            for (int m = 0; m < i; ++m) v -= l[i][m] * y[m];
            y[i] = v * inverse[i];
        }
        s.setZero();
        for (int i = n - 1; i >= 0; --i) {
            double v = y[i];
            for (int m = i + 1; m < n; ++m) v -= l[m][i] * s[index[m]];
            s[index[i]] = v * inverse[i];
        }
    }
};

// Solves min 1/2 a^T g a - c^T a over a >= 0 (g positive definite) by Lawson and Hanson's
// active-set method on the normal equations: actions join the passive (free) set one at a
// time, by the largest gradient, and leave it when their unconstrained value would turn
// negative. `passive` holds the set to start from (a warm start: the set of a nearby
// problem) and returns the final one.
vector_k non_negative_solve(const matrix_k& g, const vector_k& c, bool (&passive)[K]) {
    vector_k a = vector_k::Zero(), w, s;
    bool excluded[K] = {};
    passive_factor factor;
    for (int k = 0; k < K; ++k)
        if (passive[k] && !factor.add(g, k)) passive[k] = false;

    // From the feasible a, towards the unconstrained minimiser s on the passive set, as far
    // as a stays >= 0; the actions that reach 0 leave the set. Ends with a = s >= 0.
    const auto descend = [&] {
        factor.solve(c, s);
        for (int inner = 0; inner < 3 * K; ++inner) {
            double step = 1.0;
            bool feasible = true;
            for (int i = 0; i < factor.n; ++i) {
                const int k = factor.index[i];
                if (s[k] <= 0.0) {
                    feasible = false;
                    step = std::min(step, a[k] / (a[k] - s[k]));
                }
            }
            if (feasible) break;
            a += step * (s - a);
            passive_factor kept;
            for (int i = 0; i < factor.n; ++i) {
                const int k = factor.index[i];
                if (a[k] <= 1e-15 || !kept.add(g, k)) {
                    passive[k] = false;
                    a[k] = 0.0;
                }
            }
            factor = kept;
            factor.solve(c, s);
        }
        a = s.cwiseMax(0.0);
        // The gradient, from the passive columns only.
        w = c;
        for (int i = 0; i < factor.n; ++i) w -= g.col(factor.index[i]) * a[factor.index[i]];
    };

    descend();
    const double tolerance = 1e-12 * std::max(c.cwiseAbs().maxCoeff(), 1e-300);
    for (int outer = 0; outer < 3 * K; ++outer) {
        int best = -1;
        for (int k = 0; k < K; ++k)
            if (!passive[k] && !excluded[k] && w[k] > tolerance && (best < 0 || w[k] > w[best]))
                best = k;
        if (best < 0) break;
        if (!factor.add(g, best)) {
            excluded[best] = true;
            continue;
        }
        passive[best] = true;
        descend();
    }
    return a;
}

}  // namespace

const double* default_action_prior() {
    static const std::array<double, K> prior = [] {
        std::array<double, K> p{};
        for (int k = 0; k < K; ++k) {
            const std::string name = blendshape_name(k);
            bool rare = false;
            for (const char* r :
                 {"eyeSquint", "eyeWide", "mouthClose", "mouthFunnel", "mouthFrown",
                  "mouthLowerDown", "mouthPress", "mouthRoll", "mouthStretch", "mouthUpperUp"})
                rare = rare || name.rfind(r, 0) == 0;
            p[std::size_t(k)] = rare ? 2.1 : 0.1;
        }
        return p;
    }();  // made once, then read
    return prior.data();
}

namespace {

// Fills the support of `out` from `table` (what moves in x, y or z).
void find_support(const float* table, activation_shapes& out) {
    for (int v = 0; v < model_vertex_count; ++v) {
        out.support_count[v] = 0;
        for (int k = 0; k < K; ++k) {
            const float* x = table + k * shape_vector_size + 3 * v;
            if (x[0] != 0.0f || x[1] != 0.0f || x[2] != 0.0f)
                out.support[v][out.support_count[v]++] = k;
        }
    }
}

// c = s^T x over the support only.
template <typename Vector>
void sparse_transpose_product(const activation_shapes& shapes, const Vector& x, vector_k& c) {
    c.setZero();
    for (int v = 0; v < model_vertex_count; ++v) {
        const double xv = x[2 * v], yv = x[2 * v + 1];
        for (int i = 0; i < shapes.support_count[v]; ++i) {
            const int k = shapes.support[v][i];
            c[k] += shapes.s(2 * v, k) * xv + shapes.s(2 * v + 1, k) * yv;
        }
    }
}

// Entry i of a point or row weight table as the shapes and the solve both read it: clamped
// at 0, and 1 when there is no table.
double weight_at(const float* weights, int i) {
    return weights ? std::max(double(weights[i]), 0.0) : 1.0;
}

// N_ab = sum over the landmarks from activation_contour_count on of A_va^T A_vb (+ its transpose
// for a < b), A_va the K values of coordinate a at landmark v in the embedded action shapes.
struct rest_gram_terms {
    matrix_k n[6];  // (a, b) = (0,0) (0,1) (0,2) (1,1) (1,2) (2,2)
};

const rest_gram_terms& embedded_rest_gram() {
    static const rest_gram_terms terms = [] {  // made once, then read
        constexpr int rows = model_vertex_count - activation_contour_count;
        Eigen::Matrix<double, rows, K> coordinate[3];
        for (int a = 0; a < 3; ++a)
            for (int v = activation_contour_count; v < model_vertex_count; ++v)
                for (int k = 0; k < K; ++k)
                    coordinate[a](v - activation_contour_count, k) =
                        action_shapes_table[k * shape_vector_size + 3 * v + a];
        rest_gram_terms t;
        int m = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = a; b < 3; ++b) {
                const matrix_k sum = coordinate[a].transpose() * coordinate[b];
                t.n[m++] = a == b ? sum : matrix_k(sum + sum.transpose());
            }
        return t;
    }();
    return terms;
}

}  // namespace

activation_shapes make_activation_shapes(const float* table) {
    activation_shapes shapes;
    for (int k = 0; k < K; ++k)
        for (int v = 0; v < model_vertex_count; ++v)
            for (int c = 0; c < 2; ++c)
                shapes.s(2 * v + c, k) = table[k * shape_vector_size + 3 * v + c];
    shapes.gram.noalias() = shapes.s.transpose() * shapes.s;
    find_support(table, shapes);
    return shapes;
}

void make_turned_activation_shapes(const Eigen::Matrix3d& rotation, activation_shapes& out,
                                   const float* table, const float* point_weight,
                                   const float* row_weight) {
    Eigen::Matrix<double, 2, 3> r[model_vertex_count];  // the view's x, y rows, weighted
    double weight[activation_rows];                       // each row's weight
    for (int v = 0; v < model_vertex_count; ++v) {
        const double pw = weight_at(point_weight, v);
        r[v] = std::sqrt(pw) * rotation.topRows<2>();
        for (int c = 0; c < 2; ++c) {
            weight[2 * v + c] = pw;
            if (row_weight) {
                weight[2 * v + c] *= weight_at(row_weight, 2 * v + c);
                r[v].row(c) = std::sqrt(weight[2 * v + c]) * rotation.row(c);
            }
        }
    }
    if (table == action_shapes_table) {
        static const activation_shapes embedded = [] {  // found once, then read
            activation_shapes a;
            find_support(action_shapes_table, a);
            return a;
        }();
        // Only the used part of each landmark's list (7 of 33 on average).
        for (int v = 0; v < model_vertex_count; ++v) {
            out.support_count[v] = embedded.support_count[v];
            std::copy(embedded.support[v], embedded.support[v] + embedded.support_count[v],
                      out.support[v]);
        }
    } else {
        find_support(table, out);
    }
    // The embedded shapes: the landmarks from the brows on (17-67) at weight 1 make a part
    // of s^T s that is a fixed combination of six precomputed matrices (below); the jaw
    // contour's is summed here, and so is what a weight other than 1 on a row of the other
    // landmarks (a few of them, as frames have it) adds to or takes from the fixed part.
    const bool fixed_rest = table == action_shapes_table;

    // Each landmark's turned x, y of the actions that move it, kept packed beside s while
    // the lower triangle of s^T s is summed (landmark by landmark), then mirrored.
    out.s.setZero();
    out.gram.setZero();
    for (int v = 0; v < model_vertex_count; ++v) {
        const int n = out.support_count[v];
        const int* act = out.support[v];
        double xs[K], ys[K];
        for (int i = 0; i < n; ++i) {
            const float* x = table + act[i] * shape_vector_size + 3 * v;
            const Eigen::Vector2d turned = r[v] * Eigen::Vector3d(x[0], x[1], x[2]);
            xs[i] = turned.x();
            ys[i] = turned.y();
            out.s(2 * v, act[i]) = xs[i];
            out.s(2 * v + 1, act[i]) = ys[i];
        }
        if (fixed_rest && v >= activation_contour_count) {
            const double dx = weight[2 * v] - 1.0, dy = weight[2 * v + 1] - 1.0;
            if (dx == 0.0 && dy == 0.0) continue;
            for (int i = 0; i < n; ++i) {  // the unweighted turned x, y times the change
                const float* x = table + act[i] * shape_vector_size + 3 * v;
                const Eigen::Vector2d u = rotation.topRows<2>() * Eigen::Vector3d(x[0], x[1], x[2]);
                xs[i] = u.x();
                ys[i] = u.y();
            }
            for (int i = 0; i < n; ++i) {
                double* row = &out.gram(act[i], 0);
                for (int j = 0; j <= i; ++j)
                    row[act[j] * K] += dx * xs[i] * xs[j] + dy * ys[i] * ys[j];
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            double* row = &out.gram(act[i], 0);  // column-major: entry j is row[j * K]
            for (int j = 0; j <= i; ++j) row[act[j] * K] += xs[i] * xs[j] + ys[i] * ys[j];
        }
    }
    out.gram.triangularView<Eigen::StrictlyUpper>() = out.gram.transpose();
    if (fixed_rest) {
        // sum_v A_v^T Q A_v over those landmarks, with A_v the 3 x K model-axis shapes at v
        // and Q = R2^T R2 (R2 the view's x, y rows): sum over a <= b of Q_ab N_ab.
        const Eigen::Matrix3d q = rotation.topRows<2>().transpose() * rotation.topRows<2>();
        const rest_gram_terms& t = embedded_rest_gram();
        int m = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = a; b < 3; ++b) out.gram.noalias() += q(a, b) * t.n[m++];
    }
}

activation_result solve_activations(const activation_shapes& shapes, const float* frame,
                                    int frame_stride, const float* neutral_xyz,
                                    const activation_options& options) {
    const double to_mm = 1.0 / options.units_per_mm;
    // What the frame moved from the neutral, and the neutral about its centroid, mm.
    // With point and row weights every row is scaled by the square root of its weight; the
    // centroid's x and y are weighted by their rows and the mean depth by the point weights
    // (which keeps the removed displacements orthogonal where a point's two rows weigh alike).
    vector_rows f, n, p, root_weight;
    Eigen::Vector2d centroid = Eigen::Vector2d::Zero(), weight_sum = Eigen::Vector2d::Zero();
    double depth_mean = 0.0, point_sum = 0.0;
    for (int v = 0; v < model_vertex_count; ++v) {
        const double wv = weight_at(options.point_weight, v);
        point_sum += wv;
        for (int c = 0; c < 2; ++c) {
            const double w = wv * weight_at(options.row_weight, 2 * v + c);
            root_weight[2 * v + c] = std::sqrt(w);
            weight_sum[c] += w;
            f[2 * v + c] = to_mm * frame[frame_stride * v + c];
            n[2 * v + c] = to_mm * neutral_xyz[3 * v + c];
            centroid[c] += w * n[2 * v + c];
        }
        depth_mean += wv * to_mm * neutral_xyz[3 * v + 2];
    }
    for (int c = 0; c < 2; ++c)
        if (weight_sum[c] > 0.0) centroid[c] /= weight_sum[c];
    if (point_sum > 0.0) depth_mean /= point_sum;
    for (int v = 0; v < model_vertex_count; ++v)
        p.segment<2>(2 * v) = n.segment<2>(2 * v) - centroid;

    // The displacements P removes, mutually orthogonal: x and y translation, and (when the
    // similarity is removed) the neutral about its centroid and the same turned by 90 degrees.
    Eigen::Matrix<double, activation_rows, 7> b = Eigen::Matrix<double, activation_rows, 7>::Zero();
    for (int v = 0; v < model_vertex_count; ++v) {
        b(2 * v, 0) = 1.0;
        b(2 * v + 1, 1) = 1.0;
        b(2 * v, 2) = p[2 * v];
        b(2 * v + 1, 2) = p[2 * v + 1];
        b(2 * v, 3) = -p[2 * v + 1];
        b(2 * v + 1, 3) = p[2 * v];
    }
    for (int j = 0; j < 4; ++j) b.col(j).array() *= root_weight.array();
    int removed = options.remove_similarity && p.squaredNorm() > 0.0 ? 4 : 2;
    // With the rows of a point weighted unequally the similarity's columns are no longer
    // orthogonal (a translation along x meets the rotation's x rows): they are made so,
    // b_j less mix(i, j) b_i for i < j, and mix turns the coefficients back (below).
    Eigen::Matrix4d mix = Eigen::Matrix4d::Zero();
    if (removed == 4 && options.row_weight)
        for (int j = 1; j < 4; ++j)
            for (int i = 0; i < j; ++i) {
                const double bi = b.col(i).squaredNorm();
                if (bi > 0.0) {
                    mix(i, j) = b.col(i).dot(b.col(j)) / bi;
                    b.col(j) -= mix(i, j) * b.col(i);
                }
            }
    if (removed == 4 && options.remove_turn) {
        // A turn by a small angle about the y (x) axis moves each point along x (y) by its
        // depth; a nearer camera (perspective) scales each point about the centre by its
        // depth. Made orthogonal to the similarity's columns (and to each other) so that P
        // stays the sum of rank-one projections; only the span matters to P.
        for (int v = 0; v < model_vertex_count; ++v) {
            const double z = to_mm * neutral_xyz[3 * v + 2] - depth_mean;
            b(2 * v, 4) = z;
            b(2 * v + 1, 5) = z;
            b(2 * v, 6) = p[2 * v] * z;
            b(2 * v + 1, 6) = p[2 * v + 1] * z;
        }
        for (int j = 4; j < 7; ++j) b.col(j).array() *= root_weight.array();
        for (int j = 4; j < 7; ++j)
            for (int i = 0; i < j; ++i) {
                const double bi = b.col(i).squaredNorm();
                if (bi > 0.0) b.col(j) -= b.col(i) * (b.col(i).dot(b.col(j)) / bi);
            }
        if (b.col(4).squaredNorm() > 1e-6 && b.col(5).squaredNorm() > 1e-6 &&
            b.col(6).squaredNorm() > 1e-6)
            removed = 7;
    }

    // Normal matrix of the projected problem, g = S^T P S, with P = I - sum_i b_i b_i^T / |b_i|^2
    // applied as a rank update.
    Eigen::Matrix<double, activation_count, 7> sb;
    Eigen::Matrix<double, 7, 1> bb = Eigen::Matrix<double, 7, 1>::Ones();
    matrix_k g = shapes.gram;
    // sb = s^T b over the support, all columns in one pass.
    sb.setZero();
    for (int v = 0; v < model_vertex_count; ++v) {
        const Eigen::Matrix<double, 1, 7> bx = b.row(2 * v), by = b.row(2 * v + 1);
        for (int i = 0; i < shapes.support_count[v]; ++i) {
            const int k = shapes.support[v][i];
            sb.row(k) += shapes.s(2 * v, k) * bx + shapes.s(2 * v + 1, k) * by;
        }
    }
    Eigen::Matrix<double, activation_count, 7> sb_scaled =
        Eigen::Matrix<double, activation_count, 7>::Zero();
    for (int i = 0; i < removed; ++i) {
        bb[i] = b.col(i).squaredNorm();
        sb_scaled.col(i) = sb.col(i) / bb[i];
    }
    g.noalias() -= sb_scaled * sb.transpose();
    matrix_k regularised = g;
    regularised.diagonal().array() += std::max(options.prior, 1e-9);
    if (options.action_prior)
        for (int k = 0; k < K; ++k)
            regularised(k, k) += std::max(options.action_prior[k], 0.0) * std::max(g(k, k), 0.0);

    // Two passes: the similarity found beside the activations of the first is undone on the
    // frame before the second, so that it no longer turns and scales the expression itself.
    vector_rows r = (f - n).cwiseProduct(root_weight);
    vector_k a, c;
    double rr = 0.0;
    bool passive[K] = {};
    for (int pass = 0; pass < (removed >= 4 ? 2 : 1); ++pass) {
        sparse_transpose_product(shapes, r, c);
        rr = r.squaredNorm();
        Eigen::Matrix<double, 7, 1> beta = Eigen::Matrix<double, 7, 1>::Zero();
        for (int i = 0; i < removed; ++i) {
            const double br = b.col(i).dot(r);
            c -= sb.col(i) * (br / bb[i]);
            rr -= br * br / bb[i];
            beta[i] = br / bb[i];
        }
        a = non_negative_solve(regularised, c, passive);
        if (pass == 0 && removed >= 4) {
            // The frame's similarity of the neutral: t + M (neutral - centroid) + centroid.
            for (int i = 0; i < 4; ++i) beta[i] -= sb.col(i).dot(a) / bb[i];
            // From the orthogonalised columns' coefficients to the translation, scale and
            // rotation: the fit sum_j beta_j b_j of the original columns has coefficient
            // beta_i + sum_{j > i} mix(i, j) beta_j on the orthogonal column i.
            if (options.row_weight)
                for (int i = 2; i >= 0; --i)
                    for (int j = i + 1; j < 4; ++j) beta[i] -= mix(i, j) * beta[j];
            // A translation alone changes nothing (P removes it), and a frame shrunk to a
            // point has no similarity to undo: no second pass.
            const double det = (1.0 + beta[2]) * (1.0 + beta[2]) + beta[3] * beta[3];
            if ((std::fabs(beta[2]) < 1e-9 && std::fabs(beta[3]) < 1e-9) || !(det > 1e-6)) break;
            Eigen::Matrix2d m;
            m << 1.0 + beta[2], -beta[3], beta[3], 1.0 + beta[2];
            const Eigen::Matrix2d undo = m.inverse();
            const Eigen::Vector2d shift = centroid + beta.head<2>();
            for (int v = 0; v < model_vertex_count; ++v)
                r.segment<2>(2 * v) = root_weight.segment<2>(2 * v).cwiseProduct(
                    undo * (f.segment<2>(2 * v) - shift) + centroid - n.segment<2>(2 * v));
        }
    }
    activation_result result;
    result.raw = a.cast<float>();
    result.activations = a.cwiseMin(1.0).cast<float>();
    // |P (r - S a)|^2 = r^T P r - 2 a^T c + a^T g a, for the unclamped a.
    const double left = std::max(rr - 2.0 * a.dot(c) + a.dot(g * a), 0.0);
    result.residual_mm = static_cast<float>(std::sqrt(left / activation_rows));
    return result;
}

}  // namespace face_fit
