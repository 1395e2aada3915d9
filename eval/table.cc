/*
 * Lays out a table of ready-made strings as aligned text or as Markdown; cell turns a number into
 * such a string. The text form measures the header and all rows before it prints, and the header
 * fixes its number of columns. The Markdown form needs no widths and writes each row with as many
 * cells as it holds.
 */
#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace face_fit::eval {

std::string cell(double value, int digits) {
    // Infinities become n/a too, not just NaN.
    if (!std::isfinite(value)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

void table::print_text(std::ostream& out) const {
    std::vector<std::size_t> width(header.size(), 0);
    auto widen = [&](const std::vector<std::string>& row) {
        // Cells beyond the header's columns get no width and are not printed; line fills a short
        // row with blanks.
        for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    };
    widen(header);
    for (const auto& row : rows) widen(row);
    auto line = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < width.size(); ++c) {
            const std::string s = c < row.size() ? row[c] : "";
            // The first column is flush left and the others flush right, so numbers with equal
            // decimals line up at the point.
            if (c == 0) {
                out << s << std::string(width[c] - s.size(), ' ');
            } else {
                out << "  " << std::string(width[c] - s.size(), ' ') << s;
            }
        }
        out << '\n';
    };
    out << title << '\n';
    line(header);
    std::size_t total = 0;
    for (std::size_t w : width) total += w + 2;
    // The sum counts a gap of two for each column, but the first has none: widths 6, 5 and 4 add
    // up to 21 for a line of 19.
    out << std::string(total - 2, '-') << '\n';
    for (const auto& row : rows) line(row);
    if (!note.empty()) out << note << '\n';
    out << '\n';
}

namespace {
// A cell with its pipes escaped, so that "|yaw|" stays inside its column.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}
}  // namespace

void table::print_markdown(std::ostream& out) const {
    out << "### " << title << "\n\n|";
    for (const auto& h : header) out << ' ' << escaped(h) << " |";
    out << "\n|";
    // The trailing colon right-aligns a column, as in the text form.
    for (std::size_t c = 0; c < header.size(); ++c) out << (c == 0 ? " --- |" : " ---: |");
    out << '\n';
    for (const auto& row : rows) {
        out << '|';
        for (const auto& s : row) out << ' ' << escaped(s) << " |";
        out << '\n';
    }
    out << '\n';
    if (!note.empty()) out << note << "\n\n";
}

}  // namespace face_fit::eval
