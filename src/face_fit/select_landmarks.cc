#include "face_fit/select_landmarks.h"

#include <cmath>

#include "face_fit/refresh_shape.h"

namespace face_fit {

bool takes_jaw_half_0_to_8(const float* landmarks) {
    // The jaw half on the side whose inner eye corner is farther from the nose bridge in the
    // image is the one turned towards the camera; the other half is often occluded.
    const float x27 = landmarks[2 * 27], y27 = landmarks[2 * 27 + 1];
    const float d39 =
        std::pow(landmarks[2 * 39] - x27, 2.0f) + std::pow(landmarks[2 * 39 + 1] - y27, 2.0f);
    const float d42 =
        std::pow(landmarks[2 * 42] - x27, 2.0f) + std::pow(landmarks[2 * 42 + 1] - y27, 2.0f);
    return d39 > d42;  // equality and NaN take 8..16
}

landmark_set choose_landmarks(const float* landmarks, std::uint8_t use_all_landmarks) {
    const bool right_half = use_all_landmarks || takes_jaw_half_0_to_8(landmarks);  // 0..8
    const bool left_half = use_all_landmarks || !right_half;                        // 8..16
    landmark_set set;
    for (int i = 0; i < 68; ++i) {
        const bool chosen = i >= 17 || (i <= 8 && right_half) || (i >= 8 && left_half);
        if (chosen) set.ids[set.count++] = i;
    }
    return set;
}

void select_landmarks(const float* landmarks, std::uint8_t use_all_landmarks,
                      const Eigen::VectorXf& current_shape, std::vector<int>& landmark_ids,
                      model_point_list& model_points) {
    const landmark_set set = choose_landmarks(landmarks, use_all_landmarks);
    landmark_ids.assign(set.begin(), set.end());
    gather_model_points(current_shape, landmark_ids, model_points);
}

}  // namespace face_fit
