#pragma once

// A scene to hold boolean shapes and their operands, meshed through the kernel bridge with the given
// tessellator; and the polygon areas expected volumes are made of.

#include "tessellation/kernel_bridge.hpp"
#include "tessellation/solid_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

using tessellation::kernel::test::polygonArea;

}  // namespace quarvel::test
