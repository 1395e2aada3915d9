#include "face_fit/select_landmarks.h"

#include <cmath>

#include "face_fit/refresh_shape.h"

namespace face_fit {

void select_landmarks(const float* landmarks, std::uint8_t use_all_landmarks,
                      const Eigen::VectorXf& current_shape, std::vector<int>& landmark_ids,
                      model_point_list& model_points) {
    // The jaw half on the side whose inner eye corner is farther from the nose bridge in the
    // image is the one turned towards the camera; the other half is often occluded.
    bool right_half = true;  // 0..8
    bool left_half = true;   // 8..16
    if (!use_all_landmarks) {
        const float x27 = landmarks[2 * 27], y27 = landmarks[2 * 27 + 1];
        const float d39 = std::pow(landmarks[2 * 39] - x27, 2.0f) +
                          std::pow(landmarks[2 * 39 + 1] - y27, 2.0f);
        const float d42 = std::pow(landmarks[2 * 42] - x27, 2.0f) +
                          std::pow(landmarks[2 * 42 + 1] - y27, 2.0f);
        right_half = d39 > d42;  // equality and NaN take 8..16
        left_half = !right_half;
    }

    landmark_ids.clear();
    for (int i = 0; i < 68; ++i) {
        const bool chosen = i >= 17 || (i <= 8 && right_half) || (i >= 8 && left_half);
        if (chosen) landmark_ids.push_back(i);
    }
    gather_model_points(current_shape, landmark_ids, model_points);
}

}  // namespace face_fit
