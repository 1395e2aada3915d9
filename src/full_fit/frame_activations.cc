#include "full_fit/frame_activations.h"

#include <algorithm>
#include <cmath>

namespace face_fit {
namespace {

static_assert(FACE_FIT_BLENDSHAPE_COUNT == activation_count, "one result field per action");
constexpr float units_per_mm = 1000.0f;  // model units are micrometres
// The rest level's lower envelope: a frame below it pulls it 3 % of the way down (a lone
// noisy frame hardly moves it), a frame above lets it rise by at most 0.002 (a held
// expression fades by 0.06 a second at 30 fps).
constexpr float rest_fall = 0.03f;
constexpr float rest_rise = 0.002f;
constexpr float contour_weight = 0.3f;
constexpr float far_side_fade = 3.0f;  // per unit of the yaw's sine: 0 from 19.5 degrees
// The inner lips' (61-63, 65-67) vertical rows count this much: the mouth's opening is read
// from the lip gap, while their sideways and depth motion (a pucker) keeps weight 1.
constexpr float inner_lip_vertical_weight = 4.0f;

// What the neutral misses reads differently from each view (the fit splits a face the
// models cannot hold between identity and expression by the view), and turning the head
// moves it, up as well as down. So while the head turns, a reading close above the rest
// level may also rise by view_rise per unit the view moved (the sines of yaw and pitch,
// about; 0.25 is 0.0044 a degree), beyond a slack that keeps the pose's jitter out.
// "Close" is within 0.15, or within what 2.2 mm of landmark motion reads as where that is
// less (the view's error moves the landmarks a few millimetres whatever action it reads
// as: 0.15 of a smile, 0.014 of jawOpen). Readings further above (an expression) keep
// rest_rise, and so do the actions the solve damps (their prior of 2.1: they read a third
// of their intensity, so the margin would span a played one).
constexpr float rest_margin = 0.15f;
constexpr float rest_margin_mm = 2.2f;
constexpr float view_rise = 0.25f;
constexpr float view_slack = 0.035f;  // about 2 degrees

// How each action's rest level rises: by `rise` a frame, and while the head turns by
// view_rise per unit the view moved for a reading within `margin` of it.
// jawOpen's rest level does not rise (rise and margin 0): a talking mouth opens and closes,
// and a level that rose under its openings would hide them (a held opening of speech is
// jawOpen, not the person's rest). It keeps falling to the lowest the face reads, so a mouth
// that reads open when closed (a jaw the neutral misses) still reads 0 at rest.
struct rest_rules {
    std::array<float, activation_count> rise{}, margin{};
};

const rest_rules& activation_rest_rules() {
    static const rest_rules rules = [] {  // made once, then read
        rest_rules r;
        const double* prior = default_action_prior();
        const int jaw_open = blendshape_index("jawOpen");
        for (int k = 0; k < activation_count; ++k) {
            double norm = 0.0;  // of the action's x, y motion over the landmarks, mm
            for (int i = 0; i < shape_vector_size; ++i)
                if (i % 3 != 2) norm += double(action_shapes_table[k * shape_vector_size + i]) *
                                        action_shapes_table[k * shape_vector_size + i];
            norm = std::sqrt(norm);
            const std::size_t i = std::size_t(k);
            r.rise[i] = k == jaw_open ? 0.0f : rest_rise;
            r.margin[i] = k == jaw_open || prior[k] >= 1.0 ? 0.0f
                          : norm > 0.0 ? std::min(rest_margin, float(rest_margin_mm / norm))
                                       : rest_margin;
        }
        return r;
    }();
    return rules;
}

// Each row's weight in the solve: 1, the inner lips' vertical rows inner_lip_vertical_weight.
const float* activation_row_weights() {
    static const std::array<float, activation_rows> rows = [] {  // made once, then read
        std::array<float, activation_rows> w;
        w.fill(1.0f);
        for (int v : {61, 62, 63, 65, 66, 67})
            w[std::size_t(2 * v + 1)] = inner_lip_vertical_weight;
        return w;
    }();
    return rows.data();
}

}  // namespace

void activation_point_weights(const Eigen::Matrix3f& rotation, const float* shape, float* out) {
    const float yaw_sine = rotation(0, 2);  // view x of the model's forward axis
    for (int v = 0; v < model_vertex_count; ++v) {
        out[v] = v < activation_contour_count ? contour_weight : 1.0f;
        const float side = shape[3 * v] - shape[3 * 8];  // from the chin
        if (v < activation_contour_count && side * yaw_sine > 0.0f)
            out[v] *= std::max(0.0f, 1.0f - far_side_fade * std::fabs(yaw_sine));
    }
}

void frame_activations(const fit_face68& f, const Eigen::VectorXf& identity, const frame_camera& c,
                       const frame_weights& w, int height, float quality,
                       const activation_state& state, activation_state& next,
                       std::array<float, FACE_FIT_BLENDSHAPE_COUNT>& out) {
    const int n = model_vertex_count;
    const Eigen::Matrix3f& rot = c.camera.rotation;
    const float s = c.camera.scale;
    // The frame in view axes with the camera's scale and translation undone (model units):
    // the fitted shape turned into view, plus each used landmark's residual scaled by its
    // final weight. The activations are solved there, against the action shapes and the
    // neutral turned the same way, so that an action's depth motion (the jaw gliding
    // forward) is seen as the camera sees it rather than mistaken for sideways motion.
    float frame[activation_rows];
    for (int v = 0; v < n; ++v) {
        const Eigen::Vector3f x = rot * f.current_shape.segment<3>(3 * v);
        frame[2 * v] = x.x();
        frame[2 * v + 1] = x.y();
    }
    if (s > 0.0f) {
        for (std::size_t i = 0; i < f.landmark_ids.size(); ++i) {
            const int v = f.landmark_ids[i];
            const float weight = std::clamp(w.b.combined[i], 0.0f, 1.0f);
            const float u = f.image_points[i].x() / s - c.camera.tx;
            const float up = (float(height) - f.image_points[i].y()) / s - c.camera.ty;
            frame[2 * v] += weight * (u - frame[2 * v]);
            frame[2 * v + 1] += weight * (up - frame[2 * v + 1]);
        }
    }

    // The neutral in view axes: the calibrated one, or else the identity shape (learned
    // person shape included) with the expression model's mean (the model's mean face is identity
    // mean + expression mean: its resting expression).
    float neutral[3 * model_vertex_count];
    for (int v = 0; v < n; ++v) {
        Eigen::Vector3f x;
        if (state.has_neutral) {
            for (int k = 0; k < 3; ++k)
                x[k] = units_per_mm * state.neutral_shape[std::size_t(3 * v + k)];
        } else {
            x = identity.segment<3>(3 * v) + f.expression_model.mean.segment<3>(3 * v);
        }
        const Eigen::Vector3f y = rot * x;
        for (int k = 0; k < 3; ++k) neutral[3 * v + k] = y[k];
    }

    float weights[model_vertex_count];
    activation_point_weights(rot, f.current_shape.data(), weights);
    const float* row_weights = activation_row_weights();
    activation_shapes shapes;
    make_turned_activation_shapes(rot.cast<double>(), shapes, action_shapes_table, weights,
                                  row_weights);
    activation_options options;
    options.units_per_mm = units_per_mm;
    options.remove_turn = true;
    options.action_prior = default_action_prior();
    options.point_weight = weights;
    options.row_weight = row_weights;
    const activation_result a = solve_activations(shapes, frame, 2, neutral, options);

    // What the person's face reads at rest, taken out: whatever of the face the neutral
    // misses (a jaw or mouth the identity model cannot hold, a learned shape not yet learned)
    // reads as much the same raw activation on every frame. Each activation's rest level
    // follows the lower envelope of its raw value over the plausible frames since the last
    // clear or calibration (the first such frame sets it), and what lies above it is the
    // activation. The first frame after a clear or calibration reads its raw values (one
    // photo has nothing to compare with).
    const bool plausible = quality >= FACE_FIT_QUALITY_THRESHOLD;
    next.has_rest = state.has_rest || plausible;
    const Eigen::Vector2f view(rot(0, 2), rot(1, 2));
    Eigen::Vector2f trailing =
        state.has_rest ? Eigen::Vector2f(state.rest_view[0], state.rest_view[1]) : view;
    const float apart = (view - trailing).norm();
    const float moved = std::max(0.0f, apart - view_slack);
    if (moved > 0.0f) trailing = view - (view_slack / apart) * (view - trailing);
    next.rest_view = plausible ? std::array<float, 2>{trailing.x(), trailing.y()} : state.rest_view;
    const rest_rules& rules = activation_rest_rules();
    for (int k = 0; k < activation_count; ++k) {
        const std::size_t i = std::size_t(k);
        const float raw = a.raw[k];
        const float rest = state.has_rest ? state.rest[i] : raw;
        out[i] = std::clamp(raw - (state.has_rest ? rest : 0.0f), 0.0f, 1.0f);
        const float rise =
            rules.rise[i] + (raw - rest < rules.margin[i] ? view_rise * moved : 0.0f);
        next.rest[i] = !plausible   ? state.rest[i]
                       : raw < rest ? rest + rest_fall * (raw - rest)
                                    : std::min(raw, rest + rise);
    }

    // The frame's points in the model frame, mm, for a calibration: the fitted shape plus
    // the residual lifted from the view plane (exact for a frontal frame, the natural one
    // to calibrate on).
    next.neutral_shape = state.neutral_shape;
    next.has_neutral = state.has_neutral;
    next.last_plausible = quality >= FACE_FIT_QUALITY_THRESHOLD;
    for (int v = 0; v < n; ++v) {
        const Eigen::Vector3f x = f.current_shape.segment<3>(3 * v);
        const Eigen::Vector3f seen = rot * x;
        const Eigen::Vector3f d(frame[2 * v] - seen.x(), frame[2 * v + 1] - seen.y(), 0.0f);
        const Eigen::Vector3f m = (x + rot.transpose() * d) / units_per_mm;
        for (int k = 0; k < 3; ++k) next.last_shape[std::size_t(3 * v + k)] = m[k];
    }
}

}  // namespace face_fit
