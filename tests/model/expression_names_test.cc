// The expression names follow the components as the model generator makes them.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "expression_model.h"
#include "mean_face.h"
#include "model/expression_names.h"

namespace face_fit {
namespace {

// The generator's descriptive name in the library's form: lower case words joined by '_',
// its "x- side" (landmarks 0-7, the person's right) as "right" and "x+ side" as "left".
std::string library_form(std::string name) {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{", x- side", " right"}, {", x+ side", " left"}}) {
        const auto at = name.find(from);
        if (at != std::string::npos) name.replace(at, from.size(), to);
    }
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

TEST(ExpressionNames, FollowTheGeneratorsComponents) {
    const make_model::expression_model model =
        make_model::make_expression_model(make_model::make_mean_face_mm());
    ASSERT_EQ(model.names.size(), std::size_t(expression_name_count));
    for (int k = 0; k < expression_name_count; ++k) {
        ASSERT_NE(expression_name(k), nullptr);
        EXPECT_EQ(expression_name(k), library_form(model.names[std::size_t(k)])) << k;
    }
    EXPECT_EQ(expression_name(-1), nullptr);
    EXPECT_EQ(expression_name(expression_name_count), nullptr);
}

}  // namespace
}  // namespace face_fit
