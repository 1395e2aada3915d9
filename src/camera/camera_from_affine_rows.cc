#include "camera/camera_from_affine_rows.h"

#include <Eigen/Dense>
#include <limits>

namespace face_fit {

scaled_orthographic_camera camera_from_affine_rows(const Eigen::Matrix<float, 8, 1>& k) {
    // Scale from the row lengths before they are normalised.
    const Eigen::Vector3f row0 = k.segment<3>(0);
    const Eigen::Vector3f row1 = k.segment<3>(4);
    const float scale = (row0.norm() + row1.norm()) * 0.5f;

    Eigen::Vector3f r0 = row0;
    Eigen::Vector3f r1 = row1;
    if (r0.squaredNorm() > 0.0f) r0.normalize();
    if (r1.squaredNorm() > 0.0f) r1.normalize();
    const Eigen::Vector3f r2 = r0.cross(r1);

    // Nearest orthogonal matrix; a reflection is turned into a rotation by negating the
    // third row of U, which negates the third row of R and keeps the two image rows.
    Eigen::Matrix3f m;
    m.row(0) = r0.transpose();
    m.row(1) = r1.transpose();
    m.row(2) = r2.transpose();
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3f r;
    if (svd.info() != Eigen::Success) {
        // A non-finite system (coordinates so large that the products overflow): the
        // decomposition leaves U and V unset, so the rotation is NaN, not what they held.
        r.setConstant(std::numeric_limits<float>::quiet_NaN());
    } else {
        Eigen::Matrix3f u = svd.matrixU();
        const Eigen::Matrix3f v = svd.matrixV();
        r = u * v.transpose();
        if (r.determinant() < 0.0f) {
            u.row(2) = -u.row(2);
            r = u * v.transpose();
        }
    }

    scaled_orthographic_camera camera;
    camera.rotation = r;
    camera.tx = k(3) / scale;
    camera.ty = k(7) / scale;
    camera.scale = scale;
    return camera;
}

}  // namespace face_fit
