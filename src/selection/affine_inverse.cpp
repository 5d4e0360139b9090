/*
 * Inverts the matrix by cofactors. The first three give the determinant and, divided by it, the
 * first column of the inverse. The translation comes last because it needs the finished inverse
 * block.
 */
#include "selection/affine_inverse.hpp"

namespace quarvel::selection {

ir::Transform invertAffine(const ir::Transform& m) noexcept {
    // a(r, c) is row r, column c of the block (column-major storage).
    const auto a = [&m](int r, int c) { return m[c * 4 + r]; };
    const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;

    // inv(r, c) = cofactor(c, r) / det
    double inv[3][3];
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    // The odd cofactors carry their minus sign by swapping the two products: -(a01 * a22 - a02 *
    // a21) is written a02 * a21 - a01 * a22.
    inv[0][1] = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
    inv[1][1] = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
    inv[2][1] = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
    inv[0][2] = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
    inv[1][2] = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
    inv[2][2] = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;

    ir::Transform out{};
    for (int r = 0; r < 3; ++r) {
        // With 2 on the diagonal and translation (4, 0, 0), row 0 gives 0 - 0.5 * 4 = -2.
        double t = 0;
        for (int c = 0; c < 3; ++c) {
            out[c * 4 + r] = inv[r][c];
            t -= inv[r][c] * m[12 + c];
        }
        out[12 + r] = t;
    }
    out[15] = 1;
    return out;
}

}  // namespace quarvel::selection
