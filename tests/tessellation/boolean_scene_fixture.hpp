#pragma once

// A scene to hold boolean shapes and their operands, meshed through the kernel bridge with the given
// tessellator.

#include "tessellation/kernel_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace quarvel::test {

template <class Tessellator>
class BooleanSceneFixture : public ::testing::Test {
protected:
    std::uint64_t add(ir::semantic::ShapeParams params) {
        const std::uint64_t id = scene.nextShapeId++;
        scene.shapes.try_emplace(id, ir::semantic::Shape{id, std::move(params)});
        return id;
    }
    tessellation::Mesh mesh(const ir::semantic::ShapeParams& shape, std::int32_t segments = 64) {
        return tessellation::meshBooleanShape(shape, scene, tessellator, tessellation::TessellationOptions{segments});
    }

    ir::semantic::Scene scene;
    Tessellator tessellator;
};

// Area of the regular polygon of n corners on a circle of radius r.
inline double polygonArea(double r, int n) { return 0.5 * n * r * r * std::sin(2 * std::numbers::pi / n); }

}  // namespace quarvel::test
