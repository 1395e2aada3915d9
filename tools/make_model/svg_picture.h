#pragma once
// SVG picture of the model: the mean face (identity mean plus expression mean) in front and
// side view, and each of the first expression components at -2 and +2 standard deviations.

#include <string>
#include <vector>

namespace make_model {

bool write_svg_picture(const std::string& path, const std::vector<float>& shape_mean,
                       const std::vector<float>& expression_mean,
                       const std::vector<float>& expression_basis,
                       const std::vector<float>& expression_variance,
                       const std::vector<std::string>& names);

}  // namespace make_model
