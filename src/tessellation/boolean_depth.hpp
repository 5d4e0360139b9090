#pragma once

namespace quarvel::tessellation {

// Deepest boolean operand level that is built or measured: operands of the top boolean are at depth 0.
inline constexpr int kMaxBooleanDepth = 32;

}  // namespace quarvel::tessellation
