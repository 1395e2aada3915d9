/*
 * Reduces samples to one number, leaving out infinities as well as NaN, and gives NaN when too few
 * values remain for an answer.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace face_fit::eval {

namespace {
std::vector<double> finite(const std::vector<double>& s) {
    std::vector<double> out;
    for (double v : s) {
        if (std::isfinite(v)) out.push_back(v);
    }
    return out;
}
}  // namespace

double quantile(std::vector<double> samples, double q) {
    std::vector<double> v = finite(samples);
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    // Fractional rank among the sorted samples: for 1, 2, 4, 9 and q = 0.5 it is 1.5, halfway
    // between 2 and 4, so the result is 3.
    const double at = q * double(v.size() - 1);
    const std::size_t lo = std::size_t(std::floor(at));
    // At q = 1 lo is already the last index, so hi is held there.
    const std::size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (at - double(lo)) * (v[hi] - v[lo]);
}

double standard_deviation(const std::vector<double>& samples) {
    const std::vector<double> v = finite(samples);
    if (v.size() < 2) return std::numeric_limits<double>::quiet_NaN();
    double mean = 0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / double(v.size() - 1));
}

double slope(const std::vector<double>& x, const std::vector<double>& y) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // A pair is dropped whole; filtering x and y separately would shift one against the other.
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        n += 1;
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double den = n * sxx - sx * sx;
    // Equal x values bring den to zero: a vertical line has no slope.
    if (n < 2 || den == 0) return std::numeric_limits<double>::quiet_NaN();
    return (n * sxy - sx * sy) / den;
}

}  // namespace face_fit::eval
