#pragma once
// A titled table of text cells, printed aligned for the terminal or as Markdown.

#include <ostream>
#include <string>
#include <vector>

namespace face_fit::eval {

struct table {
    std::string title;
    std::string note;  ///< a line printed under the table
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    void print_text(std::ostream& out) const;
    void print_markdown(std::ostream& out) const;
};

/// A number with `digits` decimals, "n/a" for NaN.
std::string cell(double value, int digits = 2);

}  // namespace face_fit::eval
