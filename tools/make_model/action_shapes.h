#pragma once
// The action shapes: one displacement field per named facial action (the blendshape names
// of src/model/blendshape_names.h), millimetres, at the action's full extent. They are the
// generator's facial actions where one matches, scaled to a full extent taken from
// published ranges of facial movement, and new actions in the same style where none does.

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace make_model {

struct action_shape {
    std::string name;        // the blendshape name, e.g. "jawOpen"
    Eigen::MatrixXd d;       // 68 x 3, millimetres, x, y, z per row
    std::string measure;     // what the full extent measures, e.g. "inner-lip gap opening"
    double extent_mm = 0;    // the full extent of that measure
    double measured_mm = 0;  // the same measure taken on d (equals extent_mm by construction)
};

// One shape per name, in the order of `names`; throws std::runtime_error naming a name the
// generator has no definition for. mean_mm: the mean face (68 x 3, millimetres).
std::vector<action_shape> make_action_shapes(const Eigen::MatrixXd& mean_mm,
                                             const std::vector<std::string>& names);

}  // namespace make_model
