#include "identity_model.h"

#include <cmath>
#include <functional>
#include <vector>

#include "mean_face.h"
#include "random_source.h"
#include "symmetric_eigen.h"

namespace make_model {
namespace {

using Eigen::Vector3d;

// Dense head surface: the 68 landmarks themselves, then a 4 mm grid over the front and
// sides of the head (forehead, temples, cheeks, ears' front, under the chin) whose depth
// follows the landmarks near the face and an ellipsoid further out.
struct dense_surface {
    std::vector<Vector3d> points;  // landmarks first
    std::vector<double> weights;   // vertices of the full-resolution mesh each point stands for
};

// Each grid point stands for this many vertices of a full-resolution scan mesh (about
// 77000 vertices over the sampled area, 0.7 mm spacing), each landmark for one vertex.
// This is what makes the landmark rows of unit-length dense components short.
constexpr double grid_point_weight = 32.5;
constexpr double grid_step_mm = 4.0;

double gauss(const Vector3d& p, const Vector3d& c, double r) {
    return std::exp(-(p - c).squaredNorm() / (2.0 * r * r));
}

double sigmoid(double t) { return 1.0 / (1.0 + std::exp(-t)); }

dense_surface make_dense_surface(const Eigen::MatrixXd& mean_mm) {
    const int n = vertex_count;
    // Ellipsoid of the head front: centre (midline, 6, -40), semi-axes 84, 110, 150 mm.
    const double ax = 100.0, ay = 125.0, az = 150.0, cy = 6.0, cz = -40.0;
    auto ellipsoid_z = [&](double x, double y) {
        const double u = (x - midline_x_mm) / ax, w = (y - cy) / ay;
        const double s = 1.0 - u * u - w * w;
        return cz + az * std::sqrt(s > 0.0 ? s : 0.0);
    };
    // Smoothed Gaussian radial-basis correction so that the surface passes near the landmark
    // depths: (K + lambda I) a = z_landmark - z_ellipsoid, solved by Gaussian elimination.
    const double radius = 18.0, lambda = 0.05;
    Eigen::MatrixXd k(n, n);
    Eigen::VectorXd rhs(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double dx = mean_mm(i, 0) - mean_mm(j, 0), dy = mean_mm(i, 1) - mean_mm(j, 1);
            k(i, j) =
                std::exp(-(dx * dx + dy * dy) / (2.0 * radius * radius)) + (i == j ? lambda : 0.0);
        }
        rhs[i] = mean_mm(i, 2) - ellipsoid_z(mean_mm(i, 0), mean_mm(i, 1));
    }
    for (int col = 0; col < n; ++col) {  // elimination with partial pivoting
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(k(r, col)) > std::fabs(k(pivot, col))) pivot = r;
        k.row(col).swap(k.row(pivot));
        std::swap(rhs[col], rhs[pivot]);
        for (int r = col + 1; r < n; ++r) {
            const double f = k(r, col) / k(col, col);
            for (int c = col; c < n; ++c) k(r, c) -= f * k(col, c);
            rhs[r] -= f * rhs[col];
        }
    }
    Eigen::VectorXd alpha(n);
    for (int r = n - 1; r >= 0; --r) {
        double s = rhs[r];
        for (int c = r + 1; c < n; ++c) s -= k(r, c) * alpha[c];
        alpha[r] = s / k(r, r);
    }

    dense_surface surface;
    for (int v = 0; v < n; ++v) {
        surface.points.emplace_back(mean_mm(v, 0), mean_mm(v, 1), mean_mm(v, 2));
        surface.weights.push_back(1.0);
    }
    for (double y = cy - ay + 2.0; y < cy + ay; y += grid_step_mm) {
        for (double x = midline_x_mm - ax + 2.0; x < midline_x_mm + ax; x += grid_step_mm) {
            const double u = (x - midline_x_mm) / ax, w = (y - cy) / ay;
            if (u * u + w * w >= 0.97) continue;
            double z = ellipsoid_z(x, y);
            for (int j = 0; j < n; ++j) {
                const double dx = x - mean_mm(j, 0), dy = y - mean_mm(j, 1);
                z += alpha[j] * std::exp(-(dx * dx + dy * dy) / (2.0 * radius * radius));
            }
            surface.points.emplace_back(x, y, z);
            surface.weights.push_back(grid_point_weight);
        }
    }
    return surface;
}

Vector3d centroid(const Eigen::MatrixXd& mean_mm, std::initializer_list<int> ids) {
    Vector3d c = Vector3d::Zero();
    for (int v : ids) c += mean_mm.row(v).transpose();
    return c / static_cast<double>(ids.size());
}

// A deformation field of the population: displacement in mm at a point, for one unit
// (one standard deviation) of its coefficient.
using field = std::function<Vector3d(const Vector3d&)>;

std::vector<field> anatomical_fields(const Eigen::MatrixXd& m) {
    const double mid = midline_x_mm;
    const Vector3d head(mid, 15.0, 0.0);  // a centre inside the head
    const Vector3d face_centre(mid, 5.0, 70.0);
    const Vector3d eye_l = centroid(m, {36, 37, 38, 39, 40, 41});
    const Vector3d eye_r = centroid(m, {42, 43, 44, 45, 46, 47});
    const Vector3d brow_l = centroid(m, {17, 18, 19, 20, 21});
    const Vector3d brow_r = centroid(m, {22, 23, 24, 25, 26});
    const Vector3d tip = m.row(30).transpose();
    const Vector3d bridge = m.row(28).transpose();
    const Vector3d nose_base = centroid(m, {31, 32, 33, 34, 35});
    const Vector3d mouth = centroid(m, {48, 51, 54, 57, 62, 66});
    const Vector3d chin = m.row(8).transpose();
    const Vector3d pogonion = centroid(m, {7, 8, 9});
    const Vector3d jaw_l = m.row(4).transpose(), jaw_r = m.row(12).transpose();
    const Vector3d cheek_l = (m.row(3) + m.row(31)).transpose() / 2.0 + Vector3d(0, 0, 10);
    const Vector3d cheek_r = (m.row(13) + m.row(35)).transpose() / 2.0 + Vector3d(0, 0, 10);
    const Vector3d glabella = centroid(m, {21, 22}) + Vector3d(0, 5, 0);
    const Vector3d temple_l = m.row(17).transpose() + Vector3d(-15, 15, -25);
    const Vector3d temple_r = m.row(26).transpose() + Vector3d(15, 15, -25);
    const Vector3d midface(mid, -20.0, 100.0);
    auto side = [mid](const Vector3d& p) { return sigmoid((p.x() - mid) / 20.0); };

    std::vector<field> f;
    // overall size, 4.5% (about 3.4 mm on a 75 mm face radius; adult face height sd ~6 mm)
    f.push_back([=](const Vector3d& p) { return Vector3d(0.045 * (p - face_centre)); });
    // width, height, depth ratios
    f.push_back([=](const Vector3d& p) { return Vector3d(0.02 * (p.x() - mid), 0, 0); });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 0.02 * (p.y() - 15.0), 0); });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 0, 0.02 * p.z()); });
    // lower face length (below the nose)
    f.push_back([=](const Vector3d& p) { return Vector3d(0, -3.0 * sigmoid(-p.y() / 12.0), 0); });
    // eye spacing, height, size (intercanthal width sd ~2.5 mm)
    f.push_back([=](const Vector3d& p) {
        return Vector3d(2.5 * (gauss(p, eye_r, 15) - gauss(p, eye_l, 15)), 0, 0);
    });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0, 2.0 * (gauss(p, eye_r, 15) + gauss(p, eye_l, 15)), 0);
    });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0.12 *
                        ((p - eye_l) * gauss(p, eye_l, 10) + (p - eye_r) * gauss(p, eye_r, 10)));
    });
    // nose length, width, protrusion, bridge height
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0, -3.0 * gauss(p, nose_base, 14) - 1.5 * gauss(p, tip, 12), 0);
    });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0.12 * (p.x() - mid) * gauss(p, nose_base, 14), 0, 0);
    });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 0, 4.0 * gauss(p, tip, 16)); });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 0, 3.0 * gauss(p, bridge, 12)); });
    // mouth width, lip fullness, mouth height
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0.1 * (p.x() - mid) * gauss(p, mouth, 18), 0, 0);
    });
    f.push_back([=](const Vector3d& p) {
        const double g = gauss(p, mouth, 10);
        return Vector3d(0, 0.12 * (p.y() - mouth.y()) * g, 1.5 * g);
    });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 2.5 * gauss(p, mouth, 20), 0); });
    // chin height and protrusion, jaw width, cheek fullness
    f.push_back([=](const Vector3d& p) { return Vector3d(0, -3.5 * gauss(p, chin, 20), 0); });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 0, 4.0 * gauss(p, pogonion, 18)); });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(3.5 * (gauss(p, jaw_r, 25) - gauss(p, jaw_l, 25)), 0, 0);
    });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(2.5 * (gauss(p, cheek_r, 22) - gauss(p, cheek_l, 22)), 0,
                        2.0 * (gauss(p, cheek_r, 22) + gauss(p, cheek_l, 22)));
    });
    // brow height, brow ridge, forehead slope, temple width
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0, 3.0 * (gauss(p, brow_r, 18) + gauss(p, brow_l, 18)), 0);
    });
    f.push_back([=](const Vector3d& p) { return Vector3d(0, 0, 3.0 * gauss(p, glabella, 20)); });
    f.push_back(
        [=](const Vector3d& p) { return Vector3d(0, 0, -3.0 * sigmoid((p.y() - 60.0) / 15.0)); });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(3.0 * (gauss(p, temple_r, 25) - gauss(p, temple_l, 25)), 0, 0);
    });
    // mild asymmetries: mid-face lateral shift, eye tilt, one side larger, chin shift, nose
    // deviation, mouth tilt
    f.push_back([=](const Vector3d& p) { return Vector3d(2.0 * gauss(p, midface, 35), 0, 0); });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0, 1.5 * (gauss(p, eye_r, 15) - gauss(p, eye_l, 15)), 0);
    });
    f.push_back([=](const Vector3d& p) { return Vector3d(0.02 * (p - head) * side(p)); });
    f.push_back([=](const Vector3d& p) { return Vector3d(2.5 * gauss(p, chin, 25), 0, 0); });
    f.push_back([=](const Vector3d& p) { return Vector3d(1.5 * gauss(p, tip, 14), 0, 0); });
    f.push_back([=](const Vector3d& p) {
        return Vector3d(0, 0.08 * (p.x() - mid) * gauss(p, mouth, 20), 0);
    });
    return f;
}

}  // namespace

identity_model make_identity_model(const Eigen::MatrixXd& mean_mm, unsigned long long seed) {
    const dense_surface surface = make_dense_surface(mean_mm);
    const int point_count = static_cast<int>(surface.points.size());
    std::vector<field> fields = anatomical_fields(mean_mm);

    // Local shape variation: smooth random bumps, broad ones anywhere on the surface (radius
    // 18 to 40 mm: cheeks, forehead, temples, jaw) and fine ones near the landmarks (4 to
    // 10 mm: the shape of the eyes, nose, lips and brows).
    random_source random(seed);
    auto add_bumps = [&](int count, double r_low, double r_high, double amplitude_at_20mm,
                         bool near_landmarks) {
        for (int b = 0; b < count; ++b) {
            Vector3d centre;
            if (near_landmarks) {
                const int v = static_cast<int>(random.uniform() * vertex_count);
                // Draws in an explicit order (argument evaluation order is unspecified).
                const double offset_y = random.uniform(-8.0, 8.0);
                const double offset_x = random.uniform(-8.0, 8.0);
                centre = mean_mm.row(v).transpose() + Vector3d(offset_x, offset_y, 0.0);
            } else {
                centre = surface.points[static_cast<int>(random.uniform() * point_count)];
            }
            const double r = random.uniform(r_low, r_high);
            const double amplitude = amplitude_at_20mm * std::sqrt(r / 20.0);
            const double nz = random.normal();
            const double ny = random.normal();
            const double nx = random.normal();
            const Vector3d direction(nx, ny, nz);
            const Vector3d a = amplitude * direction / std::sqrt(3.0);
            fields.push_back([=](const Vector3d& p) { return Vector3d(a * gauss(p, centre, r)); });
        }
    };
    add_bumps(250, 18.0, 40.0, 1.0, false);
    add_bumps(250, 4.0, 10.0, 2.6, true);

    // g: the population's dense fields as columns, rows weighted by the square root of the
    // vertex weight, so that g g^T is the covariance in the metric of the full mesh.
    const int field_count = static_cast<int>(fields.size());
    Eigen::MatrixXd g(3 * point_count, field_count);
    for (int i = 0; i < point_count; ++i) {
        const double sw = std::sqrt(surface.weights[i]);
        for (int j = 0; j < field_count; ++j) {
            const Vector3d d = fields[j](surface.points[i]);
            for (int c = 0; c < 3; ++c) g(3 * i + c, j) = sw * d[c];
        }
    }
    // Gram matrix g^T g in plain loops (fixed summation order).
    Eigen::MatrixXd gram(field_count, field_count);
    for (int a = 0; a < field_count; ++a) {
        for (int b = a; b < field_count; ++b) {
            double s = 0.0;
            for (int r = 0; r < g.rows(); ++r) s += g(r, a) * g(r, b);
            gram(a, b) = s;
            gram(b, a) = s;
        }
    }
    const symmetric_eigen_result eig = symmetric_eigen(gram);

    identity_model model;
    model.basis.resize(3 * vertex_count, identity_components);
    model.variances.resize(identity_components);
    for (int k = 0; k < identity_components; ++k) {
        const double lambda = eig.values[k];
        // Dense component u = g v / sqrt(lambda) (unit length in the mesh metric); the landmark
        // rows carry weight 1, so their entries are those of u itself.
        for (int r = 0; r < 3 * vertex_count; ++r) {
            double s = 0.0;
            for (int j = 0; j < field_count; ++j) s += g(r, j) * eig.vectors(j, k);
            model.basis(r, k) = s / std::sqrt(lambda);
        }
        model.variances[k] = lambda;
    }
    // Calibration of the spectrum: log variance is mapped by a monotone function of the
    // population's log variance, affine on entries 0..59 and on 59..198, through the model's
    // fixed figures at entries 0, 59 and 198. The order and the relative spacing within each
    // range are those of the population.
    const double l0 = std::log(model.variances[0]), l59 = std::log(model.variances[59]),
                 l198 = std::log(model.variances[198]);
    const double t0 = std::log(884336.25), t59 = std::log(25960.096), t198 = std::log(3750.6396);
    for (int k = 0; k < identity_components; ++k) {
        const double l = std::log(model.variances[k]);
        const double t = k <= 59 ? t59 + (t0 - t59) * (l - l59) / (l0 - l59)
                                 : t198 + (t59 - t198) * (l - l198) / (l59 - l198);
        model.variances[k] = std::exp(t);
    }
    return model;
}

}  // namespace make_model
