#pragma once

// A render material as the exporters write it: every factor within the range the written formats give
// it, so that a material from any configuration (a base colour of 200, a metallic factor of 2) or any
// stored render scene makes a valid file.

#include "ir/render_scene.hpp"

namespace quarvel::ir {

// Each factor fitted to its range (nearest value inside, the format's default for a NaN), an alpha mode
// other than "OPAQUE", "MASK" and "BLEND" as "OPAQUE"; names and ids unchanged.
render::Material writtenMaterial(const render::Material& material);

}  // namespace quarvel::ir
