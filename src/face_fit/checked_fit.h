#pragma once
// The fitter as the exported functions drive it: a frame that cannot be fitted soundly is
// refused and leaves the fitter exactly as it was, so one bad frame cannot spoil the ones
// after it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "camera/points.h"
#include "face_fit/fit_workspace.h"

namespace face_fit {

struct fit_face68;

/// The per-frame state of a fitter (the members for_each_frame_member lists; the models
/// change only in fit_initial). Kept between calls so that taking a snapshot reuses its
/// storage.
struct fitter_snapshot {
    std::vector<float> shape_coeffs;
    std::vector<float> expression_coeffs;
    Eigen::VectorXf identity_shape;
    Eigen::VectorXf expression_offset;
    Eigen::VectorXf current_shape;
    model_point_list model_points;
    std::vector<int> landmark_ids;
    point2_list image_points;

    void take(const fit_face68& fitter);
    void restore(fit_face68& fitter) const;
};

/// Everything an exported fitter keeps beside its fit_face68: the snapshot its refused frames
/// are rolled back from and the working storage of its fits. Sized by checked_initial (or the
/// first fit), then reused: a fit allocates nothing.
struct fitter_storage {
    fitter_snapshot snapshot;
    fit_workspace workspace;
};

/// Whether the n values are all finite.
bool all_finite(const float* v, std::size_t n);

/// Whether landmark k of 2 x 68 interleaved coordinates is finite.
bool point_finite(const float* landmarks, int k);

/// Whether every per-frame member of the fitter (for_each_frame_member) is finite.
bool state_finite(const fit_face68& fitter);

/// fit_initial, changing nothing (fitter and storage) when anything throws
/// (allocation failure). The fitter keeps its coefficients, as fit_initial does.
int checked_initial(fit_face68& fitter, fitter_storage& storage, void* reserved) noexcept;

/// fit, refusing with 1 and changing nothing (fitter and caller buffers) when a
/// pointer is null, the image size is not positive or above max_image_size, a landmark the
/// call reads is not finite, the landmarks in use cannot determine a pose
/// (pose_determinable), the fit yields a non-finite result or state, or anything throws
/// (allocation failure). Results are those of fit bit for bit.
int checked_fit(fit_face68& fitter, fitter_storage& storage, float* rotation_out,
                float* frontal_points_out, float* error_out, int width, int height,
                float* landmarks, int iterations, std::uint8_t use_all_landmarks) noexcept;

/// fit_clear, leaving the fitter as it was when anything throws.
int checked_clear(fit_face68& fitter, fitter_storage& storage) noexcept;

}  // namespace face_fit
