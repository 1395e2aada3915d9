#include "expression_model.h"

#include <cmath>
#include <functional>

#include "facial_action.h"
#include "mean_face.h"

namespace make_model {

std::vector<action> facial_actions(const Eigen::MatrixXd& mean_mm) {
    std::vector<action> acts;
    // 0: jaw drop, mouth opening
    {
        action a = jaw_rotation(mean_mm, 0.15, "jaw drop");
        a.at({49, 50, 51, 52, 53, 61, 62, 63}, 0, 0.5, 0);
        acts.push_back(a);
    }
    // lip corner pull with cheek raise, one side (x- side), used for the smile and the
    // one-sided pulls
    action pull;
    pull.at(48, -4, 3.5, -2).at(60, -3.5, 3, -2).at(49, -2, 2, -1).at(61, -1, 1.2, -0.5);
    pull.at(59, -2.5, 1.5, -1.5).at(67, -1, 0.8, -0.5).at(50, -0.5, 1, 0).at(58, -0.8, 0.3, -0.5);
    pull.at({40, 41}, 0, 1.2, 0.5).at(36, 0, 0.5, 0).at(31, -0.8, 0.8, 0).at(32, -0.3, 0.3, 0);
    pull.at({3, 4, 5}, -1.0, 0.5, 0.5).at(6, -0.5, 0, 0);
    // 1: smile, both corners
    {
        action a = pull;
        const action b = mirrored(pull, "");
        a.d += b.d;
        a.name = "smile";
        a.at(51, 0, 0.8, 0).at(62, 0, 0.8, 0).at(57, 0, -0.5, 0).at(66, 0, -0.2, 0);
        acts.push_back(a);
    }
    // 2: brow raise
    {
        action a;
        a.name = "brow raise";
        a.sym(17, 0, 4, 0).sym(18, 0, 5, 0.5).sym({19, 20}, 0, 5.5, 0.8).sym(21, 0, 5, 0.8);
        a.sym({37, 38}, 0, 1.2, 0);
        acts.push_back(a);
    }
    // 3, 4: lip corner pull on either side
    {
        action a = pull;
        a.name = "lip corner pull, x- side";
        a.at(51, -0.5, 0.4, 0).at(62, -0.5, 0.4, 0).at(57, -0.4, 0, 0).at(66, -0.4, 0, 0);
        acts.push_back(a);
        acts.push_back(mirrored(a, "lip corner pull, x+ side"));
    }
    // 5: lip stretch
    {
        action a;
        a.name = "lip stretch";
        a.sym(48, -4, -0.5, -1.5).sym(60, -3.5, -0.3, -1.2).sym(49, -1.5, -0.6, -0.5);
        a.sym(59, -1.5, 0.5, -0.5).sym(61, -1, -0.4, 0).sym(67, -1, 0.4, 0);
        a.sym(50, -0.5, -0.8, 0).sym(58, -0.5, 0.8, 0);
        a.at(51, 0, -0.8, 0).at(57, 0, 0.8, 0).at(62, 0, -0.3, 0).at(66, 0, 0.3, 0);
        a.sym({5, 6}, -0.5, -0.5, 0);
        acts.push_back(a);
    }
    // 6: brow lowerer, frown
    {
        action a;
        a.name = "brow lowerer";
        a.sym(17, 0, -2, 0).sym(18, 0.3, -3, 0).sym(19, 0.8, -4, 0).sym(20, 1.5, -4.5, 0.3);
        a.sym(21, 2.5, -4.5, 0.5).sym({37, 38}, 0, -1, 0).at(27, 0, -1.5, 0);
        acts.push_back(a);
    }
    // 7: pucker
    {
        action a;
        a.name = "pucker";
        a.sym(48, 4, 0, 4).sym(60, 3.5, 0, 3.5).sym(49, 1.5, 0.3, 4).sym(59, 1.5, -0.3, 4);
        a.sym(50, 0.5, 0.5, 4.5).sym(58, 0.5, -0.5, 4.5).sym({61, 67}, 1, 0, 3.5);
        a.at(51, 0, 0.5, 5).at(57, 0, -0.5, 5).at({62, 66}, 0, 0, 4);
        acts.push_back(a);
    }
    // 8: lip press
    {
        action a;
        a.name = "lip press";
        a.at({49, 50, 51, 52, 53}, 0, -1.2, 0).at({61, 62, 63}, 0, -1.5, 0);
        a.at({55, 56, 57, 58, 59}, 0, 1.5, 0).at({65, 66, 67}, 0, 1.8, 0);
        a.sym({48, 60}, 0.8, 0, -0.3).at({7, 8, 9}, 0, 1, 0.5);
        acts.push_back(a);
    }
    // 9: upper-lip raise
    {
        action a;
        a.name = "upper-lip raise";
        a.at({49, 50, 51, 52, 53}, 0, 3, 0.5)
            .at({61, 62, 63}, 0, 3, 0.3)
            .at({48, 54, 60, 64}, 0, 1.5, 0);
        a.at({32, 33, 34}, 0, 1.2, 0).sym(31, -0.5, 1.2, 0);
        acts.push_back(a);
    }
    // 10: lower-lip depress
    {
        action a;
        a.name = "lower-lip depress";
        a.at({55, 56, 57, 58, 59}, 0, -4, 1).at({65, 66, 67}, 0, -3.5, 0.5);
        a.at({48, 54, 60, 64}, 0, -1, 0).at({7, 8, 9}, 0, -0.8, 0.3);
        acts.push_back(a);
    }
    // 11: eye closure, both eyes
    {
        action a;
        a.name = "eye closure";
        a.sym({37, 38}, 0, -7, 0.5).sym({40, 41}, 0, 1, 0).sym({36, 39}, 0, -0.5, 0);
        a.sym({18, 19, 20}, 0, -1, 0);
        acts.push_back(a);
    }
    // 12: jaw sideways, towards x+
    {
        action a;
        a.name = "jaw sideways";
        for (int v = 0; v < vertex_count; ++v) a.at(v, 5.0 * mandible_weight(v), 0, 0);
        a.at({55, 56, 57, 58, 59, 65, 66, 67}, -0.5, 0, 0);
        acts.push_back(a);
    }
    // 13: mouth sideways, towards x+
    {
        action a;
        a.name = "mouth sideways";
        for (int v = 48; v < 68; ++v) a.at(v, 4, 0, 0);
        a.at({54, 64}, 0, 0.5, -0.5).at({48, 60}, 0, -0.3, 0.5).at(33, 0.5, 0, 0).at(8, 1, 0, 0);
        acts.push_back(a);
    }
    // 14: inner-brow raise
    {
        action a;
        a.name = "inner-brow raise";
        a.sym(21, 0.5, 5, 0.5).sym(20, 0.3, 4, 0.3).sym(19, 0, 2, 0).sym(18, 0, 0.5, 0);
        a.sym(38, 0, 1, 0);
        acts.push_back(a);
    }
    // 15: cheek puff
    {
        action a;
        a.name = "cheek puff";
        a.sym(2, -1.5, 0, 0.5).sym(3, -3, 0, 1).sym(4, -4, 0, 1.5).sym(5, -4, -0.5, 2);
        a.sym(6, -3, -0.5, 2).sym(7, -1.5, -0.5, 1.5).at(8, 0, -0.5, 1);
        a.sym(48, -1.5, 0, 1).sym(60, -1, 0, 0.5);
        a.at({49, 50, 51, 52, 53, 55, 56, 57, 58, 59}, 0, 0, 1.5);
        acts.push_back(a);
    }
    // 16: lip funnel
    {
        action a;
        a.name = "lip funnel";
        a.at({49, 50, 51, 52, 53}, 0, 2, 3).at({61, 62, 63}, 0, 3, 3);
        a.at({55, 56, 57, 58, 59}, 0, -2.5, 3).at({65, 66, 67}, 0, -3.5, 3);
        a.sym({48, 60}, 2.5, 0, 2);
        acts.push_back(a);
    }
    // 17: jaw forward
    {
        action a;
        a.name = "jaw forward";
        for (int v = 0; v < vertex_count; ++v) a.at(v, 0, 0, 5.0 * mandible_weight(v));
        acts.push_back(a);
    }
    // 18, 19: wink on either side
    {
        action a;
        a.name = "wink, x- side";
        a.at({37, 38}, 0, -7, 0.5).at({40, 41}, 0, 2, 0.5).at(36, 0, 0.8, 0).at(39, 0, -0.3, 0);
        a.at({17, 18, 21}, 0, -2, 0).at({19, 20}, 0, -2.5, 0).at({2, 3}, 0, 0.8, 0.5);
        a.at(48, -0.8, 1.5, 0).at(31, 0, 0.8, 0);
        acts.push_back(a);
        acts.push_back(mirrored(a, "wink, x+ side"));
    }
    // 20, 21: brow raise on either side
    {
        action a;
        a.name = "brow raise, x- side";
        a.at({17, 18, 19, 20, 21}, 0, 5.5, 0.8).at({37, 38}, 0, 1.2, 0).at(36, 0, 0.3, 0);
        acts.push_back(a);
        acts.push_back(mirrored(a, "brow raise, x+ side"));
    }
    // 22: nose wrinkle
    {
        action a;
        a.name = "nose wrinkle";
        a.sym(31, 0.3, 2.5, 0).at({32, 33, 34}, 0, 2, 0).at(29, 0, 0.5, -0.5).at(28, 0, -0.5, -0.5);
        a.at(27, 0, -1.5, 0).sym(21, 0.8, -2.5, 0).sym(20, 0.3, -1.5, 0).sym({40, 41}, 0, 1, 0);
        a.sym(39, 0, 0.5, 0).at({49, 50, 51, 52, 53}, 0, 1.5, 0).at({61, 62, 63}, 0, 1, 0);
        a.at({48, 54, 60, 64}, 0, 0.5, 0);
        acts.push_back(a);
    }
    // 23: lip corner depress
    {
        action a;
        a.name = "lip corner depress";
        a.sym(48, -1, -4, 0).sym(60, -0.8, -3.5, 0).sym(59, -0.5, -2, 0).sym(67, -0.3, -1.5, 0);
        a.sym(49, -0.3, -1.5, 0).sym(61, 0, -1, 0).sym(58, 0, -1, 0).sym({6, 7}, 0, -0.8, 0.3);
        acts.push_back(a);
    }
    // 24: chin raise
    {
        action a;
        a.name = "chin raise";
        a.at({7, 8, 9}, 0, 2, 1).at({6, 10}, 0, 1, 0.5).at({55, 56, 57, 58, 59}, 0, 3, 2);
        a.at({65, 66, 67}, 0, 2.5, 1.5).at({48, 54, 60, 64}, 0, -1, 0);
        acts.push_back(a);
    }
    // 25: eye widen
    {
        action a;
        a.name = "eye widen";
        a.sym({37, 38}, 0, 3, 0.3).sym({40, 41}, 0, -1, 0).sym({17, 18, 19, 20, 21}, 0, 1, 0);
        acts.push_back(a);
    }
    // 26: lip suck
    {
        action a;
        a.name = "lip suck";
        a.at({49, 50, 51, 52, 53}, 0, -1.5, -3).at({61, 62, 63}, 0, -0.5, -2);
        a.at({55, 56, 57, 58, 59}, 0, 1.5, -3)
            .at({65, 66, 67}, 0, 0.5, -2)
            .sym({48, 60}, 0.5, 0, -1);
        acts.push_back(a);
    }
    // 27: lip tightener, dimpler
    {
        action a;
        a.name = "lip tightener";
        a.sym(48, -1, 0.3, -3).sym(60, -0.8, 0.3, -2.5).sym({49, 59}, -0.3, 0, -1.2);
        a.sym(50, 0, -0.6, 0).sym(58, 0, 0.6, 0).at(51, 0, -0.6, 0).at(57, 0, 0.6, 0);
        acts.push_back(a);
    }
    // 28: squint
    {
        action a;
        a.name = "squint";
        a.sym({40, 41}, 0, 2.5, 0.5).sym({37, 38}, 0, -2, 0).sym(36, 0, 0.5, 0).sym(39, 0, 0.3, 0);
        a.sym({1, 2, 3}, 0, 0.8, 0.3).sym({17, 18, 19, 20, 21}, 0.3, -1, 0).sym(31, 0, 0.5, 0);
        acts.push_back(a);
    }
    return acts;
}

namespace {

// Length of each unscaled column, micrometres. With the standard deviations below, one
// standard deviation of action k moves the landmarks by column_length[k] * sd[k] in total
// (root of the sum of squares over the 204 coordinates): 142 mm for the jaw opening (a
// wide-open mouth) down to 23 mm for the last (a squint).
constexpr double column_length[expression_components] = {
    14251.0, 7118.0,  7600.0,  7400.0,  7400.0,  8000.0,  7800.0,  8200.0,  7900.0, 8500.0,
    8300.0,  9000.0,  18898.0, 8800.0,  9200.0,  9600.0,  9300.0,  11000.0, 9800.0, 9800.0,
    10000.0, 10000.0, 9500.0,  10200.0, 10500.0, 10000.0, 10800.0, 10600.0, 10193.0};

}  // namespace

expression_model make_expression_model(const Eigen::MatrixXd& mean_mm) {
    const std::vector<action> acts = facial_actions(mean_mm);
    expression_model model;
    model.basis.resize(3 * vertex_count, expression_components);
    model.variances.resize(expression_components);
    // Standard deviations falling geometrically from sqrt(99.557091) to sqrt(5.1940207).
    const double sd_first = std::sqrt(99.557091), sd_last = std::sqrt(5.1940207);
    for (int k = 0; k < expression_components; ++k) {
        const double sd = sd_first * std::pow(sd_last / sd_first, k / 28.0);
        model.variances[k] = sd * sd;
        const Eigen::MatrixXd& d = acts[k].d;
        const double norm = d.norm();
        for (int v = 0; v < vertex_count; ++v)
            for (int c = 0; c < 3; ++c)
                model.basis(3 * v + c, k) = column_length[k] * d(v, c) / norm;
        model.names.push_back(acts[k].name);
    }
    // Mean expression offset: a translation (the expression scans sit about 8 mm lower and
    // 1 mm further forward than the identity mean) plus the population's average expression,
    // a slight jaw opening with a slightly widened mouth. Each coordinate is then mapped onto
    // the model's published per-vertex ranges.
    action average = jaw_rotation(mean_mm, 0.01, "average");
    average.sym({48, 60}, -0.15, 0, 0).sym({49, 59, 61, 67}, -0.06, 0, 0);
    const double low[3] = {-238.0, -8436.0, 629.0}, high[3] = {72.0, -7508.0, 1208.0};
    model.mean.resize(3 * vertex_count);
    for (int c = 0; c < 3; ++c) {
        const double lo = average.d.col(c).minCoeff(), hi = average.d.col(c).maxCoeff();
        for (int v = 0; v < vertex_count; ++v) {
            const double t = (average.d(v, c) - lo) / (hi - lo);
            model.mean[3 * v + c] = low[c] + t * (high[c] - low[c]);
        }
    }
    return model;
}

}  // namespace make_model
