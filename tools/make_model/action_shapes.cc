#include "action_shapes.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "facial_action.h"
#include "mean_face.h"

namespace make_model {
namespace {

// A measure of a displacement field, in millimetres, linear in the field for positive
// factors (a landmark's travel along an axis, the length of its move, a gap's change).
using measure_fn = std::function<double(const Eigen::MatrixXd&)>;

measure_fn travel(int v, int axis, double sign) {
    return [=](const Eigen::MatrixXd& d) { return sign * d(v, axis); };
}
measure_fn move_length(int v) {
    return [=](const Eigen::MatrixXd& d) { return d.row(v).norm(); };
}
// Growth of the vertical gap from landmark `lower` up to landmark `upper`.
measure_fn gap_opening(int upper, int lower) {
    return [=](const Eigen::MatrixXd& d) { return d(upper, 1) - d(lower, 1); };
}

struct definition {
    action a;
    std::string measure;
    measure_fn m;
    double extent_mm;
};

// Scales the field so that its measure equals the full extent.
definition at_extent(action a, std::string measure, measure_fn m, double extent_mm) {
    a.d *= extent_mm / m(a.d);
    return {std::move(a), std::move(measure), std::move(m), extent_mm};
}

// The part of a on the person's right (model x < 0, landmarks 0-7, 17-21, 36-41, ...);
// midline landmarks keep half their move.
action right_part(const action& a, const Eigen::MatrixXd& mean_mm) {
    action r;
    for (int v = 0; v < vertex_count; ++v) {
        const double share =
            mirror_landmark(v) == v ? 0.5 : (mean_mm(v, 0) < midline_x_mm ? 1.0 : 0.0);
        r.d.row(v) = share * a.d.row(v);
    }
    return r;
}

const action& named(const std::vector<action>& acts, const std::string& name) {
    for (const action& a : acts)
        if (a.name == name) return a;
    throw std::runtime_error("make_model: no facial action called " + name);
}

// The definitions, for the person's right where the action has sides; the left ones are
// their mirror images. Figures quoted as published are means of healthy adults.
std::map<std::string, definition> definitions(const Eigen::MatrixXd& mean_mm) {
    const std::vector<action> acts = facial_actions(mean_mm);
    std::map<std::string, definition> defs;

    // jawOpen: the mandible's rotation about the hinge, with the condyles' glide, as the
    // jaw drop, opened until the inner-lip gap (62 over 66) has grown by 48 mm: the mean
    // maximal interincisal opening of adults (48.8 mm, Zawawi et al., J Can Dent Assoc
    // 2003; 51.3 mm men and 44.3 mm women, Khare et al., J Maxillofac Oral Surg 2012). The
    // upper lip lifts with it as in the jaw drop.
    {
        const auto open = [&](double theta) {
            action a = jaw_rotation(mean_mm, theta, "");
            a.at({49, 50, 51, 52, 53, 61, 62, 63}, 0, 0.5 * theta / 0.15, 0);
            return a;
        };
        const measure_fn gap = gap_opening(62, 66);
        double lo = 0.0, hi = 1.0;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (gap(open(mid).d) < 48.0 ? lo : hi) = mid;
        }
        action a = open(0.5 * (lo + hi));
        defs["jawOpen"] = at_extent(a, "inner-lip gap opening (62 to 66)", gap, 48.0);
    }
    // jawRight: the jaw sideways, towards the person's right, until the chin (8) has moved
    // 10 mm: the mean maximal lateral excursion (clinical normal 8-12 mm; 9.4 and 11.8 mm
    // to either side in 500 patients, Swiss Dent J 2015).
    defs["jawRight"] = at_extent(mirrored(named(acts, "jaw sideways"), ""),
                                 "chin (8) sideways travel", travel(8, 0, -1.0), 10.0);
    // mouthClose: the lips meet while the jaw stays where it is; 1 seals an inner-lip gap of
    // 12 mm (the upper inner lip down 4 mm, the lower 8 mm up), about what the two
    // vermilions (6.5 and 11.6 mm high, 400 adult faces, Aesth Plast Surg 2019) cover. On its
    // own it pushes closed lips into each other: it belongs with jawOpen.
    {
        action a;
        a.at({61, 62, 63}, 0, -4, 0).at({49, 50, 51, 52, 53}, 0, -3, 0);
        a.at({65, 66, 67}, 0, 8, 0).at({55, 56, 57, 58, 59}, 0, 6.5, 0.5);
        a.at({48, 54}, 0, 0.5, 0).at({60, 64}, 0, 1, 0);
        defs["mouthClose"] =
            at_extent(a, "inner-lip gap closing (62 to 66)", gap_opening(66, 62), 12.0);
    }
    // mouthSmileRight: the lip-corner pull with the cheek raise, until the corner (48) has
    // moved 9.3 mm: the mean commissure excursion of a maximal smile (6.5-12.1 mm, marker
    // tracking of 12 adults, Braz J Otorhinolaryngol 2008).
    defs["mouthSmileRight"] = at_extent(named(acts, "lip corner pull, x- side"),
                                        "lip corner (48) travel", move_length(48), 9.3);
    // mouthFrownRight: the lip-corner depressor, one side, corner down and out by 5 mm
    // (chosen: about half the smile's excursion; no published range found).
    defs["mouthFrownRight"] = at_extent(right_part(named(acts, "lip corner depress"), mean_mm),
                                        "lip corner (48) travel", move_length(48), 5.0);
    // mouthStretchRight: the lip stretch, one side, corner out and back by 6 mm (chosen).
    defs["mouthStretchRight"] = at_extent(right_part(named(acts, "lip stretch"), mean_mm),
                                          "lip corner (48) travel", move_length(48), 6.0);
    // mouthPucker: the pucker, corners in and forward by 10 mm each (chosen: the mouth
    // narrows by about a quarter of its width, 60 mm in the model).
    defs["mouthPucker"] =
        at_extent(named(acts, "pucker"), "lip corner (48) travel", move_length(48), 10.0);
    // mouthFunnel: the lip funnel, the inner-lip gap opening 9 mm as the lips push forward
    // (chosen).
    defs["mouthFunnel"] = at_extent(named(acts, "lip funnel"), "inner-lip gap opening (62 to 66)",
                                    gap_opening(62, 66), 9.0);
    // mouthRight: both lips sideways, towards the person's right, by 8 mm at the midline
    // (chosen). The mouth sideways, with its corner tilt made the same on both sides (the
    // leading corner up and back as much as the trailing one goes down and forward), so
    // that mouthLeft is exactly its opposite and the two cannot both be on.
    {
        action a;
        for (int v = 48; v < 68; ++v) a.at(v, -4, 0, 0);
        a.at({48, 60}, 0, 0.4, -0.5).at({54, 64}, 0, -0.4, 0.5).at(33, -0.5, 0, 0).at(8, -1, 0, 0);
        defs["mouthRight"] =
            at_extent(a, "lip midline (51) sideways travel", travel(51, 0, -1.0), 8.0);
    }
    // mouthUpperUpRight: the upper-lip raise, one side, the upper lip (50) up 5 mm (chosen).
    defs["mouthUpperUpRight"] = at_extent(right_part(named(acts, "upper-lip raise"), mean_mm),
                                          "upper lip (50) rise", travel(50, 1, 1.0), 5.0);
    // mouthLowerDownRight: the lower-lip depressor, one side, the lower lip (58) down 5 mm
    // (chosen).
    defs["mouthLowerDownRight"] = at_extent(right_part(named(acts, "lower-lip depress"), mean_mm),
                                            "lower lip (58) drop", travel(58, 1, -1.0), 5.0);
    // mouthPressRight: the lips pressed together, the lower lip pushing up, one side: the
    // vermilions thin (the outer lip edges move more than the inner ones) and the chin rises.
    // 1 = the outer lower lip (58) up by a third of the model's lower vermilion height
    // (8.5 mm), 2.8 mm (chosen).
    {
        action a;
        a.at({49, 50, 51, 52, 53}, 0, -1.5, 0).at({61, 62, 63}, 0, -0.8, 0);
        a.at({55, 56, 57, 58, 59}, 0, 2.8, 0).at({65, 66, 67}, 0, 1.5, 0);
        a.sym({48, 60}, 0.8, 0, -0.3).at({7, 8, 9}, 0, 1, 0.5);
        defs["mouthPressRight"] =
            at_extent(right_part(a, mean_mm), "outer lower lip (58) rise", travel(58, 1, 1.0), 2.8);
    }
    // mouthRollUpper / mouthRollLower: one lip rolled in over the teeth, the lip suck split
    // by lip: the outer edge travels to 70 % of the vermilion height towards the inner edge
    // (model vermilions 5.1 and 8.5 mm high at the midline; published 6.5 and 11.6 mm).
    {
        const double upper = 0.7 * (mean_mm(51, 1) - mean_mm(62, 1));
        const double lower = 0.7 * (mean_mm(66, 1) - mean_mm(57, 1));
        action u;
        u.at({50, 51, 52}, 0, -upper, -3).at({49, 53}, 0, -0.7 * upper, -2);
        u.at({61, 62, 63}, 0, -0.5, -2).sym({48, 60}, 0.5, -0.3, -1);
        defs["mouthRollUpper"] =
            at_extent(u, "outer upper lip (51) drop", travel(51, 1, -1.0), upper);
        action l;
        l.at({56, 57, 58}, 0, lower, -3).at({55, 59}, 0, 0.7 * lower, -2);
        l.at({65, 66, 67}, 0, 0.5, -2).sym({48, 60}, 0.5, 0.3, -1);
        defs["mouthRollLower"] =
            at_extent(l, "outer lower lip (57) rise", travel(57, 1, 1.0), lower);
    }
    // browInnerUp: the inner-brow raise, the brow heads (21, 22) up 8 mm: the brow's
    // excursion under maximal frontalis contraction (7.6-9.0 mm at mid-fissure, Cruz and
    // Cruz, Arq Bras Oftalmol 2004; 10.6 mm mean, Braz J Otorhinolaryngol 2008).
    defs["browInnerUp"] =
        at_extent(named(acts, "inner-brow raise"), "brow head (21) rise", travel(21, 1, 1.0), 8.0);
    // browOuterUpRight: the outer half of one brow raised, its tail region (18) up 8 mm
    // (the same published excursion), the upper lid following a little.
    {
        action a;
        a.at(17, 0, 7, 0.5).at(18, 0, 8, 0.8).at(19, 0, 7, 0.8).at(20, 0, 4, 0.5);
        a.at(21, 0, 1.5, 0).at(37, 0, 1, 0).at(36, 0, 0.5, 0);
        defs["browOuterUpRight"] = at_extent(a, "outer brow (18) rise", travel(18, 1, 1.0), 8.0);
    }
    // browDownRight: the brow lowerer, one side, the brow head (21) down and in by 6 mm
    // (chosen: about three quarters of the raise's excursion).
    defs["browDownRight"] = at_extent(right_part(named(acts, "brow lowerer"), mean_mm),
                                      "brow head (21) travel", move_length(21), 6.0);
    // eyeBlinkRight: the eye closure, one side, with the upper lid taken all the way to the
    // lower lid: 37 and 38 travel their gap to 41 and 40 (7.9 and 7.7 mm in the model; the
    // palpebral fissure is 9.7 mm high at its centre, Read et al., Optom Vis Sci 2006) less
    // the lower lid's rise of 1 mm.
    {
        action a;
        const double gap37 = mean_mm(37, 1) - mean_mm(41, 1);
        const double gap38 = mean_mm(38, 1) - mean_mm(40, 1);
        a.at(37, 0, 1.0 - gap37, 0.5).at(38, 0, 1.0 - gap38, 0.5).at({40, 41}, 0, 1, 0);
        a.at({36, 39}, 0, -0.5, 0).at({18, 19, 20}, 0, -1, 0);
        defs["eyeBlinkRight"] =
            at_extent(a, "upper lid (37) travel to the lower lid", gap_opening(41, 37), gap37);
    }
    // eyeSquintRight: the squint, one side, as the generator defines it: the lower lid up
    // 2.5 mm, the upper lid down 2 mm, the cheek up (the fissure narrows by about half).
    defs["eyeSquintRight"] = at_extent(right_part(named(acts, "squint"), mean_mm),
                                       "lower lid (41) rise", travel(41, 1, 1.0), 2.5);
    // eyeWideRight: the eye widening, one side: the blink's lid motion reversed, the upper
    // lid, which rests 2-3 mm below the top of the cornea (Dutton, eyelid retraction), up
    // 3 mm so that white shows above it. The exact opposite of eyeBlink, so that the two are
    // one signed opening of the eye and noise cannot turn both on.
    {
        action a = defs.at("eyeBlinkRight").a;
        a.d *= -1.0;
        defs["eyeWideRight"] = at_extent(a, "upper lid (37) rise", travel(37, 1, 1.0), 3.0);
    }

    // The person's left: the mirror image of each right-side action.
    const std::pair<const char*, const char*> sides[] = {
        {"jawRight", "jawLeft"},
        {"mouthSmileRight", "mouthSmileLeft"},
        {"mouthFrownRight", "mouthFrownLeft"},
        {"mouthStretchRight", "mouthStretchLeft"},
        {"mouthRight", "mouthLeft"},
        {"mouthUpperUpRight", "mouthUpperUpLeft"},
        {"mouthLowerDownRight", "mouthLowerDownLeft"},
        {"mouthPressRight", "mouthPressLeft"},
        {"browOuterUpRight", "browOuterUpLeft"},
        {"browDownRight", "browDownLeft"},
        {"eyeBlinkRight", "eyeBlinkLeft"},
        {"eyeSquintRight", "eyeSquintLeft"},
        {"eyeWideRight", "eyeWideLeft"},
    };
    for (const auto& [right, left] : sides) {
        const definition& r = defs.at(right);
        const measure_fn m = r.m;
        definition l{mirrored(r.a, ""), r.measure, nullptr, r.extent_mm};
        // The left measure reads the mirror landmark, with x reversed.
        l.m = [m](const Eigen::MatrixXd& d) { return m(mirrored(action{"", d}, "").d); };
        defs[left] = std::move(l);
    }
    return defs;
}

}  // namespace

std::vector<action_shape> make_action_shapes(const Eigen::MatrixXd& mean_mm,
                                             const std::vector<std::string>& names) {
    const std::map<std::string, definition> defs = definitions(mean_mm);
    std::vector<action_shape> shapes;
    for (const std::string& name : names) {
        const auto it = defs.find(name);
        if (it == defs.end())
            throw std::runtime_error("make_model: no action shape defined for " + name);
        const definition& def = it->second;
        shapes.push_back({name, def.a.d, def.measure, def.extent_mm, def.m(def.a.d)});
    }
    return shapes;
}

}  // namespace make_model
