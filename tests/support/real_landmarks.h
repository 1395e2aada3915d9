#pragma once
// The real landmark sets under tests/data/landmarks (detections on real photographs).

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace face_fit::test_support {

struct real_set {
    std::string name;
    int width;
    int height;
    std::array<float, 136> landmarks;
};

inline const std::vector<std::string>& real_set_names() {
    static const std::vector<std::string> names{"227943776_1_f0",    "astronaut_f0",
                                                "grace_hopper_f0",   "megamind_f0030_f0",
                                                "megamind_f0120_f0", "opencvdoc_example_left_f0",
                                                "sample2_f0",        "sample3_f0",
                                                "sample3_f1",        "sample3_f2"};
    return names;
}

// Reads the few fields the tests need from one of the committed JSON files.
inline real_set load_real_set(const std::string& name) {
    const std::string path = std::string(FACE_FIT_TEST_DATA_DIR) + "/landmarks/" + name + ".json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto number_after = [&](const std::string& key) {
        const auto at = text.find("\"" + key + "\"");
        if (at == std::string::npos) throw std::runtime_error(path + ": no " + key);
        return std::strtod(text.c_str() + text.find(':', at) + 1, nullptr);
    };
    real_set s{name, int(number_after("width")), int(number_after("height")), {}};
    const char* p = text.c_str() + text.find('[', text.find("\"landmarks\"")) + 1;
    for (float& v : s.landmarks) {
        char* end = nullptr;
        v = std::strtof(p, &end);
        if (end == p) throw std::runtime_error(path + ": short landmark list");
        p = end;
        while (*p == ',' || *p == ' ' || *p == '\n') ++p;
    }
    return s;
}

/// sqrt(2 error) / |p45 - p36|: the RMS point residual in units of the outer eye distance.
inline float normalised_residual(float error, const std::array<float, 136>& input) {
    const float dx = input[2 * 45] - input[2 * 36];
    const float dy = input[2 * 45 + 1] - input[2 * 36 + 1];
    return std::sqrt(2.0f * error) / std::sqrt(dx * dx + dy * dy);
}

}  // namespace face_fit::test_support
