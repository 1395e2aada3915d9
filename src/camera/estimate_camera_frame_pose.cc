#include "camera/estimate_camera_frame_pose.h"

#include "camera/pinhole_pose_from_orthographic.h"
#include "camera/refine_pinhole_pose.h"

namespace face_fit {

camera_frame_pose estimate_camera_frame_pose(const point2_list& image_points,
                                             const model_point_list& model_points,
                                             const std::vector<float>& weights,
                                             const scaled_orthographic_camera& orthographic,
                                             int height, const pinhole_camera& pinhole,
                                             int max_steps) {
    const camera_pose start =
        pinhole_pose_from_orthographic(orthographic, height, model_points, weights, pinhole);
    const pinhole_refinement refined =
        refine_pinhole_pose(image_points, model_points, weights, pinhole, start, max_steps);
    return camera_frame_from_pose(refined.pose);
}

}  // namespace face_fit
