#pragma once
// The expression activations against the generator's played actions: per activation and
// face, correlation with the true intensity, mean absolute error, the activation on neutral
// frames and cross-talk, and a neutral face turning.

#include <cstdint>
#include <vector>

#include "ground_truth.h"
#include "table.h"

namespace face_fit::eval {

/// Runs `per_action` sequences of `frames` frames per action (and as many neutral ones) on every
/// face, both cameras and noise 0 and 1 % of the eye distance, and returns the tables.
std::vector<table> activation_tables(const face_models& models, int per_action, int frames,
                                     std::uint64_t seed, int threads);

}  // namespace face_fit::eval
