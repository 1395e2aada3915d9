#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "camera/points.h"

namespace face_fit {

/// Whether the reduced landmark set takes the jaw half 0..8 (else 8..16): the inner eye
/// corner 39 lies farther from the nose bridge 27 than 42 does. Equal distances and NaN
/// take 8..16.
bool takes_jaw_half_0_to_8(const float* landmarks);

/// The landmarks a frame uses, ascending: all 68, or 17..67 and the jaw half that
/// takes_jaw_half_0_to_8 picks. The one place the choice is made: the input check and the
/// pipeline both read it.
struct landmark_set {
    int ids[68];
    int count = 0;
    const int* begin() const { return ids; }
    const int* end() const { return ids + count; }
};
landmark_set choose_landmarks(const float* landmarks, std::uint8_t use_all_landmarks);

/// Chooses the landmarks of a frame: all 68, or 17..67 plus the jaw half 0..8 when the inner
/// eye corner 39 lies farther from the nose bridge 27 than 42 does, else 8..16. Replaces
/// landmark_ids and model_points (current_shape at those landmarks, w = 1).
void select_landmarks(const float* landmarks, std::uint8_t use_all_landmarks,
                      const Eigen::VectorXf& current_shape, std::vector<int>& landmark_ids,
                      model_point_list& model_points);

}  // namespace face_fit
