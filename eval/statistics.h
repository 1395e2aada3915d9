#pragma once
// Order statistics and a straight-line fit over samples that may hold NaN (skipped).

#include <vector>

namespace face_fit::eval {

/// The q-quantile (0..1) with linear interpolation between order statistics; NaN when no
/// finite sample is given.
double quantile(std::vector<double> samples, double q);
inline double median(const std::vector<double>& s) { return quantile(s, 0.5); }

/// Standard deviation (n - 1 in the denominator) of the finite samples; NaN below two.
double standard_deviation(const std::vector<double>& samples);

/// Slope of the least-squares line y = a + b x over the pairs where both are finite.
double slope(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace face_fit::eval
