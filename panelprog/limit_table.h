// The product's limits: every value the optical test judges, with its window and unit. The
// program judges against this table, and the build exports it as the project's limits file
// (panelprog/export/limits_export.cpp), so the host reads the same numbers the station uses.
#pragma once

namespace panelprog {

struct Limit {
    const char* name;  // test name: the display format and the datalog label
    float min;
    float max;
    const char* unit;     // of the value: "cd/m²", or "" for a chromaticity coordinate
    const char* message;  // shown when the value is out of limits
};

inline constexpr Limit kWhiteY{"WY = %.4f", 450.0f, 3000.0f, "cd/m²", "luminance out of spec"};
inline constexpr Limit kWhiteX{"Wx = %.4f", 0.25f, 0.33f, "", "Wx out of spec"};
inline constexpr Limit kWhiteSmallY{"Wy = %.4f", 0.28f, 0.36f, "", "Wy out of spec"};
inline constexpr Limit kRedX{"Rx = %.4f", 0.582f, 0.662f, "", "Rx out of spec"};
inline constexpr Limit kRedY{"Ry = %.4f", 0.308f, 0.388f, "", "Ry out of spec"};
inline constexpr Limit kGreenX{"Gx = %.4f", 0.28f, 0.36f, "", "Gx out of spec"};
inline constexpr Limit kGreenY{"Gy = %.4f", 0.575f, 0.655f, "", "Gy out of spec"};
inline constexpr Limit kBlueX{"Bx = %.4f", 0.11f, 0.19f, "", "Bx out of spec"};
inline constexpr Limit kBlueY{"By = %.4f", 0.05f, 0.23f, "", "By out of spec"};

// In the order the test judges them.
inline constexpr const Limit* kLimits[] = {&kWhiteY, &kWhiteX, &kWhiteSmallY, &kRedX, &kRedY,
                                           &kGreenX, &kGreenY, &kBlueX,       &kBlueY};

}  // namespace panelprog
