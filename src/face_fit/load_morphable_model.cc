#include "face_fit/load_morphable_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "face_fit/fit_face68.h"
#include "face_fit/refresh_shape.h"
#include "model/model_builders.h"

namespace face_fit {

int load_morphable_model(fit_face68& fitter) {
    try {
        fitter.shape_model = build_shape_model(identity_component_count);
        fitter.expression_model = build_expression_model(expression_component_count);
        fitter.identity_shape = fitter.shape_model.instance(fitter.shape_coeffs);
        fitter.expression_offset = fitter.expression_model.instance(fitter.expression_coeffs);
        fitter.current_shape = fitter.identity_shape + fitter.expression_offset;
        fitter.landmark_ids.clear();
        for (int d = 17; d < 68; ++d) fitter.landmark_ids.push_back(d);
        gather_model_points(fitter.current_shape, fitter.landmark_ids, fitter.model_points);
        return 0;
    } catch (const std::runtime_error& e) {
        std::printf("Error loading the Morphable Model: %s\n", e.what());
        std::fflush(stdout);
        return 1;
    }
}

int fit_initial(fit_face68& f, void* /*reserved*/) {
    f.ready = load_morphable_model(f) == 0;
    return f.ready ? 0 : 1;
}

int fit_clear(fit_face68& f) {
    if (!f.ready) return 1;
    std::fill(f.shape_coeffs.begin(), f.shape_coeffs.end(), 0.0f);
    std::fill(f.expression_coeffs.begin(), f.expression_coeffs.end(), 0.0f);
    f.identity_shape = f.shape_model.instance(f.shape_coeffs);
    f.expression_offset = f.expression_model.instance(f.expression_coeffs);
    refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                  f.model_points);
    return 0;
}

}  // namespace face_fit
