#pragma once
// Expression activations: how far each named action (model/blendshape_names.h) is played,
// 0 at the person's neutral and 1 at the action's full extent, from the frontal (pose-free)
// landmarks of one frame.
//
// The solve uses the x and y of the 68 frontal points, the coordinates a frame observes
// (z of a fitted shape comes from the model, not from the image). It minimises
//
//   || P (sum_k a_k S_k - (x - neutral)) ||^2 + prior * ||a||^2,  a >= 0,
//
// where S_k is the x, y part of action shape k, and P removes every displacement that a
// 2D similarity of the neutral makes (translation, in-plane rotation, scale): the frame
// and the neutral need not be aligned, and a turned or rescaled neutral is no expression.
// Head turns out of the image plane are not removed; the frontal points are expected to be
// free of them. The prior (mm^2, the landmark noise variance over an activation's prior
// variance) scales an action played alone by |P S_k|^2 / (|P S_k|^2 + prior): by 1.5 % for
// the smallest (eyeWide, |P S_k| = 4.1 mm), by nothing to speak of for jawOpen (117 mm), so
// that a large action's shrinkage does not turn on small ones. Non-negative least squares (Lawson
// and Hanson's active set, on the normal equations) keeps opposite actions (jawLeft and jawRight,
// mouthLeft and mouthRight, eyeBlink and eyeWide of one eye: each pair is one movement and
// its reverse) from both being on; the result is clamped to [0, 1].

#include <Eigen/Dense>

#include "model/blendshape_names.h"
#include "model/embedded_tables.h"

namespace face_fit {

constexpr int activation_count = blendshape_count;
constexpr int activation_rows = 2 * model_vertex_count;  // x, y of each frontal point
constexpr int activation_contour_count = 17;             ///< landmarks 0-16, the jaw contour

/// The action shapes prepared for the solve, once per process or handle.
struct activation_shapes {
    // Row 2v is x, row 2v + 1 is y of landmark v; column k is action shape k, millimetres.
    Eigen::Matrix<double, activation_rows, activation_count> s;
    Eigen::Matrix<double, activation_count, activation_count> gram;  // s^T s
    // The actions that move each landmark (most move a few: a brow action leaves the mouth
    // alone): rows 2v, 2v + 1 of s are 0 outside support[v][0 .. support_count[v] - 1].
    int support_count[model_vertex_count];
    int support[model_vertex_count][activation_count];
};

/// Prepares the shapes of `table` (activation_count x 204 floats, x, y, z per vertex,
/// millimetres; by default the embedded action shapes).
activation_shapes make_activation_shapes(const float* table = action_shapes_table);

/// The same shapes turned by `rotation` (model to view axes) and seen along the view's z:
/// rows 2v, 2v + 1 are x, y of rotation * shape at landmark v, for frames and neutrals given
/// in view axes.
/// `point_weight` (68 values >= 0, or nullptr: all 1) weights each landmark's rows and
/// `row_weight` (activation_rows values >= 0, or nullptr: all 1) each row on top, as the
/// solve's options of those names do; the same weights must be given to both.
void make_turned_activation_shapes(const Eigen::Matrix3d& rotation, activation_shapes& out,
                                   const float* table = action_shapes_table,
                                   const float* point_weight = nullptr,
                                   const float* row_weight = nullptr);

struct activation_options {
    float units_per_mm = 1.0f;      // unit of the frame and neutral points (1000: model units)
    double prior = 0.25;            // mm^2, see above; below 1e-9 taken as 1e-9
    bool remove_similarity = true;  // false: only the translation is removed
    // Also remove what a small head turn out of the image plane (yaw, pitch) and a nearer
    // camera's perspective do to the neutral: x or y displaced in proportion to each point's
    // depth, and each point scaled about the centre by its depth. For frames whose pose was
    // estimated with the expression on the face (a wide-open jaw tilts the estimate) and
    // seen by a pinhole camera through a scaled orthographic fit.
    bool remove_turn = false;
    // Per-action prior (activation_count values) added to `prior`, each times the action's
    // diagonal of S^T P S (dimensionless); nullptr: none. default_action_prior() is the one
    // frames use.
    const double* action_prior = nullptr;
    // Weight of each landmark's x and y rows (68 values >= 0; nullptr: all 1): the shapes
    // must have been made with the same weights (make_turned_activation_shapes). The
    // similarity and turn removed are then those the weighted points fit best.
    const float* point_weight = nullptr;
    // Weight of each row (activation_rows values >= 0, row 2v x and 2v + 1 y of landmark v;
    // nullptr: all 1), times the landmark's point weight: one direction of a point can count
    // more than the other (a lip's vertical motion more than its sideways motion). Same
    // rule as point_weight for the shapes and the removed similarity and turn.
    const float* row_weight = nullptr;
};

/// The per-action prior frames solve with, relative to each action's own weight in the
/// solve (the diagonal of S^T P S, so that a lone action reads 1 / (1 + prior) of its
/// intensity): 0.1 on every action, and 2.1 on those that mostly come with another one or
/// that the landmarks see only as a few millimetres beside a larger neighbour (eyeSquint,
/// eyeWide, mouthClose, mouthFunnel, mouthFrown, mouthLowerDown, mouthPress, mouthRoll,
/// mouthStretch, mouthUpperUp: a lone one reads a third of its intensity). Without it the
/// small actions took the landmark noise and whatever of the person's face the neutral
/// misses (each saturated at 1 beside a played action), and collinear pairs (jawOpen and
/// mouthLowerDown, mouthPucker and mouthFunnel) split the signal: the common action is
/// preferred.
const double* default_action_prior();

struct activation_result {
    Eigen::Matrix<float, activation_count, 1> activations;  // in [0, 1], blendshape order
    Eigen::Matrix<float, activation_count, 1> raw;          // the same before clamping to 1 (>= 0)
    float residual_mm = 0.0f;  // root mean square of what the actions leave unexplained,
                               // over the 136 coordinates, after the similarity is removed
};

/// Solves the activations of one frame. `frame`: the 68 frontal points in the model frame
/// (x towards landmarks 9-16, y up), `frame_stride` floats apart (2: x, y; 3: x, y, z);
/// `neutral_xyz`: the person's neutral, 68 x 3, same unit and frame. The points must be
/// finite (the full fit refuses frames that are not); the result is then finite too. Does
/// not allocate.
activation_result solve_activations(const activation_shapes& shapes, const float* frame,
                                    int frame_stride, const float* neutral_xyz,
                                    const activation_options& options = {});

}  // namespace face_fit
