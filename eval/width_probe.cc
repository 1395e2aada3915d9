// width-probe: what the full fit learns of a known face. 120 noise-free scaled orthographic
// frames (yaw -40..40, pitch -5/0/5) through the full fit with default options, then: the
// mode values a 3D least-squares split (modes + similarity) gives the face ("needed"), the
// learned ones, the similarity-removed distances between face, learned shape and that split,
// and, per fixed shape, the image residual and rotation error of a least-squares pose.
//
//   width_probe MODE 0        the mean face + 2 sd of shape mode MODE (0..9)
//   width_probe 0 2 [SX]      the mean face with x scaled by SX (default 1.05)
//   width_probe 0 3 [SX]      the evaluation's foreign face (axis scales 1, x by SX)
// Environment: ROBUST, STIFF (expression stiffness), SET (landmark set), ITER override the
// options; PASSES=N runs the 120 frames N times (the learner re-linearised at its own shape,
// the full fit's rotation error taken over the last pass); EXPR_STATS prints how much of each
// shape mode the expression model can make, and nothing else.
#include <Eigen/Cholesky>
#include <Eigen/SVD>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "support/full_fit_support.h"
#include "model/shape_modes.h"
#include "baselines.h"
using namespace face_fit;
using namespace face_fit::test_support;
// RMS per landmark (mm) of a - b after the best similarity of b's centroid frame.
double sim_rms(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (int v = 0; v < 68; ++v) c += b.segment<3>(3 * v);
    c /= 68;
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(204, 7);
    for (int v = 0; v < 68; ++v) {
        const Eigen::Vector3d x = b.segment<3>(3 * v) - c;
        m.block<3, 3>(3 * v, 0).setIdentity();
        m.block<3, 1>(3 * v, 3) = Eigen::Vector3d(0, -x.z(), x.y());
        m.block<3, 1>(3 * v, 4) = Eigen::Vector3d(x.z(), 0, -x.x());
        m.block<3, 1>(3 * v, 5) = Eigen::Vector3d(-x.y(), x.x(), 0);
        m.block<3, 1>(3 * v, 6) = x;
    }
    const Eigen::VectorXd d = a - b;
    const Eigen::VectorXd rest = d - m * m.colPivHouseholderQr().solve(d);
    return 0.001 * rest.norm() / std::sqrt(68.0);
}
// Mean angle (deg) of the error rotations R_true^T R_est, raw and after removing one constant
// rotation (the nearest rotation to their sum).
std::pair<double, double> raw_and_offset(const std::vector<Eigen::Matrix3d>& e) {
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (const auto& d : e) sum += d;
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d c = svd.matrixU() * svd.matrixV().transpose();
    auto ang = [](const Eigen::Matrix3d& d) {
        return std::acos(std::clamp((d.trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
    };
    double raw = 0, off = 0;
    for (const auto& d : e) {
        raw += ang(d);
        off += ang(c.transpose() * d);
    }
    return {raw / e.size(), off / e.size()};
}
int main(int argc, char** argv) {
    const int mode = argc > 1 ? std::atoi(argv[1]) : 0;
    const int variant = argc > 2 ? std::atoi(argv[2]) : 0;
    const shape_modes m = embedded_shape_modes();
    full_fitter ff;
    const Eigen::VectorXf mean = ff.fitter.shape_model.mean + ff.fitter.expression_model.mean;
    if (std::getenv("EXPR_STATS")) {
        // How much of the expression model's spread (1 sd of every component) the shape modes
        // make: per mode, the RMS over components of the least-squares mode value, mm, beside
        // the mode's prior sd.
        const Eigen::MatrixXd b = m.basis.cast<double>();
        const Eigen::MatrixXd e = 0.001 * ff.fitter.expression_model.rescaled_basis.cast<double>();
        const Eigen::MatrixXd c = (b.transpose() * b).ldlt().solve(b.transpose() * e);
        for (int k = 0; k < 10; ++k)
            std::printf("%-18s expression RMS %.2f mm, largest %.2f, prior sd %.2f\n", shape_mode_name(k),
                        std::sqrt(c.row(k).squaredNorm() / c.cols()), c.row(k).cwiseAbs().maxCoeff(), m.sd[k]);
        return 0;
    }
    Eigen::VectorXf face = mean + 1000.0f * m.basis.col(mode) * (2.0f * m.sd[mode]);
    face_fit_options o = default_options();
    if (variant == 1) o.robust = 0;
    if (std::getenv("ROBUST")) o.robust = std::atoi(std::getenv("ROBUST"));
    if (std::getenv("STIFF")) o.expression_stiffness = float(std::atof(std::getenv("STIFF")));
    if (std::getenv("SET")) o.landmark_set = std::atoi(std::getenv("SET"));
    if (std::getenv("ITER")) o.iterations = std::atoi(std::getenv("ITER"));
    const float sx = argc > 3 ? float(std::atof(argv[3])) : 1.05f;
    if (variant == 2 || variant == 3) {
        face = mean;
        if (variant == 3) {
            const float ez = 0.5f * (face[3 * 39 + 2] + face[3 * 42 + 2]);
            for (int v = 0; v <= 16; ++v) face[3 * v + 2] += 20000.0f;
            for (int v = 27; v <= 35; ++v) face[3 * v + 2] = ez + 0.85f * (face[3 * v + 2] - ez);
        }
        for (int v = 0; v < 68; ++v) face[3 * v] *= sx;
    }
    {
        eval::mode_span need = eval::split_by_modes(face.cast<double>(), mean.cast<double>());
        std::printf("needed:");
        for (int k = 0; k < 10; ++k) std::printf(" %6.2f", need.value_mm[k]);
        std::printf("  (diff %.2f outside %.2f mm)\n", need.difference_mm, need.outside_mm);
    }
    rng random(1);
    face_fit_result r{};
    // PASSES > 1 runs the same 120 frames again (the learner re-linearised at its own shape);
    // the fit's rotation error is taken over the last pass.
    const int passes = std::getenv("PASSES") ? std::atoi(std::getenv("PASSES")) : 1;
    std::vector<Eigen::Matrix3d> fit_err;
    for (int i = 0; i < 120 * passes; ++i) {
        const float yaw = -40.0f + 80.0f * float(i % 24) / 23.0f;
        const float pitch = (i % 3 - 1) * 5.0f;
        const Eigen::Matrix3f R = rotation_of({yaw, pitch, 0});
        frame f = project_shape(face, R, 0.0025f, 640, 480, 0.0f, random);
        r = ff.fit(f.landmarks, 640, 480, o);
        if (i >= 120 * (passes - 1))
            fit_err.push_back(R.cast<double>().transpose() *
                              Eigen::Quaterniond(r.rotation[0], r.rotation[1], r.rotation[2],
                                                 r.rotation[3])
                                  .normalized()
                                  .toRotationMatrix());
    }
    if (variant < 2) std::printf("mode %s target %.2f\n", shape_mode_name(mode), 2.0 * m.sd[mode]);
    std::printf("learned:");
    for (int k = 0; k < 10; ++k) std::printf(" %6.2f", r.shape[k]);
    // identity shape alone, and identity + learned, split by modes
    Eigen::VectorXd id = ff.fitter.identity_shape.cast<double>();
    eval::mode_span a = eval::split_by_modes(id, mean.cast<double>());
    std::printf("\nidentity only:");
    for (int k = 0; k < 10; ++k) std::printf(" %6.2f", a.value_mm[k]);
    Eigen::VectorXd learned(204);
    for (int i = 0; i < 204; ++i) learned[i] = ff.state.learned_um[i];
    eval::mode_span b = eval::split_by_modes(id + learned, mean.cast<double>());
    std::printf("\nidentity+learned:");
    for (int k = 0; k < 10; ++k) std::printf(" %6.2f", b.value_mm[k]);
    {
        const Eigen::VectorXd fd = face.cast<double>();
        eval::mode_span need = eval::split_by_modes(fd, mean.cast<double>());
        const Eigen::VectorXd got = id + learned;
        std::printf("\nsim-RMS mm: face-mean %.2f  face-learned %.2f  face-LSspan %.2f  LSspan-learned %.2f",
                    sim_rms(fd, mean.cast<double>()), sim_rms(fd, got), sim_rms(fd, need.in_span),
                    sim_rms(need.in_span, got));
        eval::mode_span rel = eval::split_by_modes(got, need.in_span);
        std::printf("\nlearned-vs-LSspan split (modes beyond similarity):");
        for (int k = 0; k < 10; ++k) std::printf(" %6.2f", rel.value_mm[k]);
    }
    {
        // Image residual and rotation error of an LS orthographic pose with a fixed shape,
        // over the sweep frames (all 68 landmarks).
        const Eigen::VectorXd fd = face.cast<double>();
        eval::mode_span need = eval::split_by_modes(fd, mean.cast<double>());
        const Eigen::VectorXd got = id + learned;
        const Eigen::VectorXd shapes[4] = {mean.cast<double>(), got, need.in_span, fd};
        const char* names[4] = {"mean", "learned", "LS span", "true face"};
        std::array<std::uint8_t, 68> use;
        use.fill(1);
        for (int q = 0; q < 4; ++q) {
            double res = 0;
            int nf = 0;
            std::vector<Eigen::Matrix3d> errs;
            rng rr(1);
            for (int i = 0; i < 24; ++i) {
                const float yaw = -40.0f + 80.0f * float(i) / 23.0f;
                for (int pc = -1; pc <= 1; ++pc) {
                    const Eigen::Matrix3f R = rotation_of({yaw, pc * 5.0f, 0});
                    frame f = project_shape(face, R, 0.0025f, 640, 480, 0.0f, rr);
                    eval::rigid_estimate e = eval::least_squares_orthographic(shapes[q], f.landmarks, use);
                    Eigen::Matrix3d d = R.cast<double>().transpose() * e.rotation;
                    errs.push_back(d);
                    // residual: LS scale and shift given the rotation
                    Eigen::MatrixXd P(136, 3);
                    Eigen::VectorXd y(136);
                    for (int v = 0; v < 68; ++v) {
                        const Eigen::Vector3d x = e.rotation * shapes[q].segment<3>(3 * v);
                        P.row(2 * v) << x.x(), 1, 0;
                        P.row(2 * v + 1) << -x.y(), 0, 1;
                        y[2 * v] = f.landmarks[2 * v];
                        y[2 * v + 1] = f.landmarks[2 * v + 1];
                    }
                    const Eigen::Vector3d sol = P.colPivHouseholderQr().solve(y);
                    res += (y - P * sol).squaredNorm() / 68 / (0.0025 * 1000) / (0.0025 * 1000);
                    ++nf;
                }
            }
            const auto err = raw_and_offset(errs);
            std::printf("\n%-9s image RMS %.2f mm/landmark, rotation error %.2f deg, offset removed %.2f",
                        names[q], std::sqrt(res / nf), err.first, err.second);
        }
    }
    const auto ff_err = raw_and_offset(fit_err);
    std::printf("\nfull fit  rotation error %.2f deg, offset removed %.2f (last pass of %d)",
                ff_err.first, ff_err.second, passes);
    std::printf("\nframes %.1f yaw %.1f\n", r.shape_frames, r.yaw);
}
