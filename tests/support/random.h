#pragma once
// The one random generator of the tests, benchmarks and evaluation: splitmix64 for the bits,
// so that the same seed gives the same numbers on every platform (the standard library's
// distributions differ between implementations).

#include <cmath>
#include <cstdint>

namespace face_fit::test_support {

class rng {
public:
    explicit rng(std::uint64_t seed) : state_(seed) {}

    double uniform() {  // [0, 1)
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return double((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }
    /// Standard normal deviate, Box-Muller (one value of each pair).
    double normal() {
        const double u1 = 1.0 - uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    /// Nearly normal deviate, Irwin-Hall (the sum of 12 uniforms less 6): cheap jitter.
    double irwin_hall() {
        double s = 0;
        for (int i = 0; i < 12; ++i) s += uniform();
        return s - 6.0;
    }
    /// Uniform integer in 0..n-1.
    int below(int n) { return int(uniform() * n); }

private:
    std::uint64_t state_;
};

}  // namespace face_fit::test_support
