// The One Euro filter: an adaptive low-pass filter for noisy signals sampled at irregular
// times. Its cut-off frequency rises with the speed of the signal, so a still signal is
// smoothed strongly (low jitter) and a moving one follows with little lag.
//
//   cutoff = min_cutoff + beta * |dx/dt|  (dx/dt itself low-passed at derivative_cutoff)
//   alpha  = 1 / (1 + 1 / (2 pi cutoff dt)),  x_hat = x_hat_prev + alpha (x - x_hat_prev)
//
// Frequencies in hertz, times in seconds, beta in 1 / (signal unit).
#ifndef FACE_FIT_APPS_COMMON_ONE_EURO_H
#define FACE_FIT_APPS_COMMON_ONE_EURO_H

#include <cstddef>
#include <vector>

namespace face_fit_apps {

struct one_euro_parameters {
    double min_cutoff = 1.0;         ///< Hz: the cut-off of a still signal
    double beta = 0.0;               ///< cut-off increase per unit of speed (unit/s)
    double derivative_cutoff = 1.0;  ///< Hz: the low-pass on the speed estimate
};

/// One Euro filter over a vector of signals that share their time stamps and parameters;
/// the speed that sets the cut-off is the largest of the components' speeds, so the
/// components of one quantity (the axes of a position, the points of a shape) stay in step.
class one_euro_filter {
public:
    explicit one_euro_filter(one_euro_parameters p = {}) : p_(p) {}

    /// Filters one sample taken at time t (seconds, increasing). The first sample comes back
    /// unchanged; a time not after the previous one keeps the previous interval.
    std::vector<double> filter(double t, const std::vector<double>& x);

    void reset() { started_ = false; }
    const one_euro_parameters& parameters() const { return p_; }

private:
    one_euro_parameters p_;
    bool started_ = false;
    double last_t_ = 0.0, last_dt_ = 1.0 / 30;
    std::vector<double> x_hat_, dx_hat_;
};

/// The smoothing factor of a first-order low-pass at cutoff for a step of dt.
double one_euro_alpha(double cutoff, double dt);

/// Smooths a unit quaternion w, x, y, z: the sample is first flipped onto the hemisphere of
/// the previous output (q and -q are the same rotation), filtered component-wise and
/// normalised again. Speeds are about the turning speed in degrees per second.
class quaternion_smoother {
public:
    explicit quaternion_smoother(one_euro_parameters p = {}) : filter_(p) {}
    void filter(double t, const float in[4], float out[4]);

private:
    one_euro_filter filter_;
    bool started_ = false;
    double last_[4] = {1, 0, 0, 0};
};

}  // namespace face_fit_apps

#endif
