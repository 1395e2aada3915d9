#include "one_euro.h"

#include <algorithm>
#include <cmath>

namespace face_fit_apps {

double one_euro_alpha(double cutoff, double dt) {
    const double tau = 1.0 / (2.0 * 3.14159265358979323846 * cutoff);
    return 1.0 / (1.0 + tau / dt);
}

std::vector<double> one_euro_filter::filter(double t, const std::vector<double>& x) {
    if (!started_ || x.size() != x_hat_.size()) {
        started_ = true;
        last_t_ = t;
        x_hat_ = x;
        dx_hat_.assign(x.size(), 0.0);
        return x_hat_;
    }
    double dt = t - last_t_;
    if (!(dt > 0)) dt = last_dt_;
    last_t_ = t;
    last_dt_ = dt;

    const double a_d = one_euro_alpha(p_.derivative_cutoff, dt);
    double speed = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double dx = (x[k] - x_hat_[k]) / dt;
        dx_hat_[k] += a_d * (dx - dx_hat_[k]);
        speed = std::max(speed, std::abs(dx_hat_[k]));
    }
    const double a = one_euro_alpha(p_.min_cutoff + p_.beta * speed, dt);
    for (std::size_t k = 0; k < x.size(); ++k) x_hat_[k] += a * (x[k] - x_hat_[k]);
    return x_hat_;
}

void quaternion_smoother::filter(double t, const float in[4], float out[4]) {
    // A small turn by angle a changes the components by up to a / 2 radians: scaled by
    // 360 / pi they change by about the angle in degrees, the unit of beta.
    constexpr double unit = 360.0 / 3.14159265358979323846;
    std::vector<double> q(4);
    for (int k = 0; k < 4; ++k) q[k] = in[k] * unit;
    double dot = 0.0;
    for (int k = 0; k < 4; ++k) dot += q[k] * last_[k];
    if (started_ && dot < 0) {
        for (double& c : q) c = -c;
    }
    const std::vector<double> s = filter_.filter(t, q);
    double norm = 0.0;
    for (const double c : s) norm += c * c;
    norm = std::sqrt(norm);
    for (int k = 0; k < 4; ++k) {
        last_[k] = norm > 0 ? s[k] / norm : q[k];
        out[k] = static_cast<float>(last_[k]);
    }
    started_ = true;
}

}  // namespace face_fit_apps
