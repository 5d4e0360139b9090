/*
 * Multiplies two column-major matrices into a separate result; applied to a point, the product
 * acts as the child first, then the parent.
 */
#include "ir/transform.hpp"

namespace quarvel::ir {

Transform composeTransforms(const Transform& parent, const Transform& child) noexcept {
    Transform out{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += parent[k * 4 + row] * child[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    }
    return out;
}

}  // namespace quarvel::ir
