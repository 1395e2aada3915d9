#include "mean_face.h"

#include <array>

namespace make_model {
namespace {

// Frontal layout: the three near-frontal dlib detections of real photographs in
// tests/data/landmarks (astronaut_f0, grace_hopper_f0, opencvdoc_example_left_f0), each
// rotated so that the outer eye corners 36, 45 lie on a horizontal line, centred at their
// midpoint, scaled to a distance of 1 between them, y flipped upwards, made symmetric by
// averaging with its mirror image, then averaged over the three.
constexpr std::array<std::array<double, 2>, vertex_count> frontal_layout = {{
    {-0.7959, -0.0671}, {-0.7817, -0.2671}, {-0.7556, -0.4653}, {-0.7221, -0.6601},  // 0-3
    {-0.6586, -0.8503}, {-0.5477, -1.0151}, {-0.3895, -1.1382}, {-0.2100, -1.2321},  // 4-7
    {0.0000, -1.2603},  {0.2100, -1.2321},  {0.3895, -1.1382},  {0.5477, -1.0151},   // 8-11
    {0.6586, -0.8503},  {0.7221, -0.6601},  {0.7556, -0.4653},  {0.7817, -0.2671},   // 12-15
    {0.7959, -0.0671},  {-0.6718, 0.0980},  {-0.5855, 0.2127},  {-0.4429, 0.2533},   // 16-19
    {-0.2924, 0.2426},  {-0.1525, 0.1928},  {0.1525, 0.1928},   {0.2924, 0.2426},    // 20-23
    {0.4429, 0.2533},   {0.5855, 0.2127},   {0.6718, 0.0980},   {0.0000, 0.0396},    // 24-27
    {0.0000, -0.0931},  {0.0000, -0.2220},  {0.0000, -0.3572},  {-0.1699, -0.4643},  // 28-31
    {-0.0882, -0.4865}, {0.0000, -0.5109},  {0.0882, -0.4865},  {0.1699, -0.4643},   // 32-35
    {-0.5000, 0.0000},  {-0.4154, 0.0590},  {-0.3128, 0.0578},  {-0.2177, -0.0155},  // 36-39
    {-0.3162, -0.0284}, {-0.4185, -0.0296}, {0.2177, -0.0155},  {0.3128, 0.0578},    // 40-43
    {0.4154, 0.0590},   {0.5000, 0.0000},   {0.4185, -0.0296},  {0.3162, -0.0284},   // 44-47
    {-0.3293, -0.7168}, {-0.2071, -0.6716}, {-0.0873, -0.6485}, {0.0000, -0.6700},   // 48-51
    {0.0873, -0.6485},  {0.2071, -0.6716},  {0.3293, -0.7168},  {0.2113, -0.8103},   // 52-55
    {0.0930, -0.8541},  {0.0000, -0.8642},  {-0.0930, -0.8541}, {-0.2113, -0.8103},  // 56-59
    {-0.2802, -0.7199}, {-0.0884, -0.7156}, {0.0000, -0.7272},  {0.0884, -0.7156},   // 60-63
    {0.2802, -0.7199},  {0.0893, -0.7585},  {0.0000, -0.7692},  {-0.0893, -0.7585},  // 64-67
}};

// Depth of each landmark behind the nose tip, millimetres, for the x- half and the
// midline (the x+ half mirrors it). Built from published adult soft-tissue profile
// figures: nasal tip protrusion from subnasale about 17-20, nasion about 20-25 behind the
// tip, upper lip 2-4 in front of subnasale and the lower lip 1-2 behind it, soft-tissue
// chin about 20-25 behind the tip, endocanthion 13-16 behind nasion and exocanthion a
// further 12-16 back, and the jaw contour receding to the tragus region about 110-120
// behind the tip.
double depth_behind_tip(int v) {
    switch (v) {
        // jaw contour, from the ear-level end to the chin
        case 0:
            return 114.2806;  // pinned jaw end
        case 1:
            return 105.0;
        case 2:
            return 95.0;
        case 3:
            return 84.0;
        case 4:
            return 72.0;
        case 5:
            return 60.0;
        case 6:
            return 48.5;
        case 7:
            return 39.0;
        case 8:
            return 33.5;
        // brow, outer to inner
        case 17:
            return 52.0;
        case 18:
            return 41.0;
        case 19:
            return 33.0;
        case 20:
            return 27.0;
        case 21:
            return 24.0;
        // nose bridge and base
        case 27:
            return 22.0;
        case 28:
            return 15.0;
        case 29:
            return 8.0;
        case 30:
            return 0.0;
        case 31:
            return 24.0;
        case 32:
            return 19.5;
        case 33:
            return 17.0;
        // eye: outer corner, upper lid, inner corner, lower lid
        case 36:
            return 49.0;
        case 37:
            return 39.0;
        case 38:
            return 35.5;
        case 39:
            return 35.0;
        case 40:
            return 36.0;
        case 41:
            return 39.5;
        // outer lips
        case 48:
            return 34.0;
        case 49:
            return 21.0;
        case 50:
            return 15.5;
        case 51:
            return 14.0;
        case 57:
            return 16.0;
        case 58:
            return 18.0;
        case 59:
            return 25.0;
        // inner lips
        case 60:
            return 32.0;
        case 61:
            return 19.0;
        case 62:
            return 18.0;
        case 66:
            return 18.5;
        case 67:
            return 20.0;
        default:
            return depth_behind_tip(mirror_landmark(v));
    }
}

}  // namespace

int mirror_landmark(int v) {
    static constexpr std::array<int, vertex_count> mirror = {
        16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,
        2,  1,  0,  26, 25, 24, 23, 22, 21, 20, 19, 18, 17,  // brows
        27, 28, 29, 30, 35, 34, 33, 32, 31,                  // nose
        45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40,      // eyes
        54, 53, 52, 51, 50, 49, 48, 59, 58, 57, 56, 55,      // outer lips
        64, 63, 62, 61, 60, 67, 66, 65};                     // inner lips
    return mirror[v];
}

Eigen::MatrixXd make_mean_face_mm() {
    // Scales chosen so that the jaw ends and the chin-to-brow height land on the pinned
    // figures: 146.1475 mm between landmarks 0 and 16 (an outer eye corner distance of
    // 91.8 mm follows), 134.81 mm from the chin 8 to the brow 24.
    const double width_mm = 72.671234 + 73.476297;
    const double height_mm = 56.829469 + 77.982617;
    const double sx = width_mm / (frontal_layout[16][0] - frontal_layout[0][0]);
    const double sy = height_mm / (frontal_layout[24][1] - frontal_layout[8][1]);
    const double y0 = -77.982617 - sy * frontal_layout[8][1];
    const double tip_z = 131.22741;

    Eigen::MatrixXd mean(vertex_count, 3);
    for (int v = 0; v < vertex_count; ++v) {
        mean(v, 0) = midline_x_mm + sx * frontal_layout[v][0];
        mean(v, 1) = y0 + sy * frontal_layout[v][1];
        mean(v, 2) = tip_z - depth_behind_tip(v);
    }
    return mean;
}

}  // namespace make_model
