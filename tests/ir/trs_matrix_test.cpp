/*
 * Checks how a double-precision transform is turned into a single-precision matrix that splits
 * into translation, rotation and scale. Blocks that already are a rotation and a scale must come
 * through nearly unchanged; sheared, flattened or non-finite ones must be replaced by something
 * invertible with square axes. Both groups pass through the same helper for these shared rules,
 * and one shear is then compared with a result worked out by hand.
 */
#include "ir/trs_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quarvel::ir {
namespace {

using Columns = std::array<std::array<double, 3>, 3>;

// Matrices are stored column by column, so block entry c[1][0] lands in element 4 and the
// translation in elements 12 to 14.
Transform withBlock(const Columns& c, std::array<double, 3> t = {0, 0, 0}) {
    return {c[0][0], c[0][1], c[0][2], 0, c[1][0], c[1][1], c[1][2], 0, c[2][0], c[2][1], c[2][2], 0,
            t[0],    t[1],    t[2],    1};
}

// A rotation about (1, 2, 3) by 0.7 rad, entries given to twelve digits as scene files give them.
Columns twelveDigitRotation() {
    const double n = std::sqrt(14.0), x = 1 / n, y = 2 / n, z = 3 / n, c = std::cos(0.7), s = std::sin(0.7);
    Columns r = {{{c + x * x * (1 - c), y * x * (1 - c) + z * s, z * x * (1 - c) - y * s},
                  {x * y * (1 - c) - z * s, c + y * y * (1 - c), z * y * (1 - c) + x * s},
                  {x * z * (1 - c) + y * s, y * z * (1 - c) - x * s, c + z * z * (1 - c)}}};
    // Rounding moves an entry by up to 5e-13, so the columns are no longer exactly square or of
    // unit length and the check for a rotation has to tolerate that.
    for (auto& column : r) {
        for (double& v : column) v = std::round(v * 1e12) / 1e12;
    }
    return r;
}

double dot(const std::array<float, 16>& m, int a, int b) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += double(m[a * 4 + k]) * double(m[b * 4 + k]);
    return sum;
}

// Expanded along the first row, elements 0, 4 and 8, in double precision.
double determinant(const std::array<float, 16>& m) {
    return double(m[0]) * (double(m[5]) * m[10] - double(m[9]) * m[6]) -
           double(m[4]) * (double(m[1]) * m[10] - double(m[9]) * m[2]) +
           double(m[8]) * (double(m[1]) * m[6] - double(m[5]) * m[2]);
}

// Square axes (to single precision), an invertible block, finite values and the last row 0 0 0 1.
void expectTrs(const std::array<float, 16>& m, const std::string& what) {
    // This comes first because a NaN determinant would pass the comparison with 0 below.
    for (const float v : m) ASSERT_TRUE(std::isfinite(v)) << what;
    EXPECT_EQ(m[3], 0) << what;
    EXPECT_EQ(m[7], 0) << what;
    EXPECT_EQ(m[11], 0) << what;
    EXPECT_EQ(m[15], 1) << what;
    EXPECT_NE(determinant(m), 0) << what;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        // The cosine bound is multiplied out to avoid dividing by an axis length. A zero axis
        // would pass here, but the determinant check catches it.
        EXPECT_LE(std::fabs(dot(m, i, j)), 1e-6 * std::sqrt(dot(m, i, i) * dot(m, j, j))) << what << " axes " << i << j;
    }
}

TEST(TrsMatrixTest, RotationsAndScalesAreKeptToSinglePrecision) {
    const Columns r = twelveDigitRotation();
    const struct {
        const char* what;
        Columns block;
    } cases[] = {
        {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"rotation given to twelve digits", r},
        {"mirrored rotation", {{{-r[0][0], -r[0][1], -r[0][2]}, r[1], r[2]}}},
        {"rotation and a scale per axis", {{{r[0][0] * 3, r[0][1] * 3, r[0][2] * 3}, r[1],
                                            {r[2][0] * 0.01, r[2][1] * 0.01, r[2][2] * 0.01}}}},
    };
    for (const auto& c : cases) {
        const Transform m = withBlock(c.block, {12350, -3, 0.5});
        EXPECT_TRUE(holdsRotationAndScale(m)) << c.what;
        const auto written = trsMatrix(m);
        expectTrs(written, c.what);
        // Element 15 is left to the exact check in expectTrs; the absolute part of the tolerance
        // serves entries at or near zero.
        for (std::size_t i = 0; i < 15; ++i) EXPECT_NEAR(written[i], m[i], 1e-6 * std::fabs(m[i]) + 1e-7) << c.what << " " << i;
    }
    EXPECT_EQ(trsMatrix(withBlock({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 2, 3})),
              (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
}

// What is not a rotation and a scale becomes the nearest rotation and scale, and stays invertible.
TEST(TrsMatrixTest, OtherBlocksBecomeTheNearestRotationAndScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        Columns block;
        // The largest cosine between two columns is expected here, about 0.447 for the shear; a
        // zero column or a NaN counts as 1. An entry of 0 means the value is not compared.
        double skew;
    } cases[] = {
        {"shear", {{{1, 0, 0}, {0.5, 1, 0}, {0, 0, 1}}}, 0.5 / std::sqrt(1.25)},
        {"no rotation at all (given by hand)", {{{0, 1.427, -1.191}, {1.942, 1.668, 0.119}, {-1.989, -0.435, -1.413}}}, 0},
        {"flattened", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, 1},
        {"coplanar axes", {{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}, 0},
        {"nothing left", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 1},
        {"not a number", {{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1},
    };
    for (const auto& c : cases) {
        // The NaN in y must become 0 without disturbing x, whatever the block holds.
        const Transform m = withBlock(c.block, {1, nan, 3});
        EXPECT_FALSE(holdsRotationAndScale(m)) << c.what;
        if (c.skew > 0) {
            EXPECT_NEAR(axisSkew(m), c.skew, 1e-12) << c.what;
        }
        const auto written = trsMatrix(m);
        expectTrs(written, c.what);
        EXPECT_EQ(written[12], 1) << c.what;
        EXPECT_EQ(written[13], 0) << c.what << ": a translation that is not a number";
    }
    // The shear's axes, x and (1/2, 1) made unit, are 63.4 degrees apart: the nearest rotation turns
    // each by half the rest of a right angle, x by -atan(1/2)/2 about z; each scale is the column along
    // its turned axis.
    const auto sheared = trsMatrix(withBlock(cases[0].block));
    // In numbers, phi is about 0.232 rad and the scales are 0.973 and 1.088, so the first column
    // is about (0.947, -0.224) and the second (0.250, 1.059), whose dot product is 0.
    const double phi = std::atan(0.5) / 2;
    const double scaleX = std::cos(phi), scaleY = 0.5 * std::sin(phi) + std::cos(phi);
    EXPECT_NEAR(sheared[0], std::cos(phi) * scaleX, 1e-6);
    EXPECT_NEAR(sheared[1], -std::sin(phi) * scaleX, 1e-6);
    EXPECT_NEAR(sheared[4], std::sin(phi) * scaleY, 1e-6);
    EXPECT_NEAR(sheared[5], std::cos(phi) * scaleY, 1e-6);
    // The shear lies in the xy plane, so the z axis has to stay exactly 1.
    EXPECT_EQ(sheared[10], 1);
}

}  // namespace
}  // namespace quarvel::ir
