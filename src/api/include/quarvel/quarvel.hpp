#pragma once

// The whole public interface of libquarvel.

#include <quarvel/config.hpp>
#include <quarvel/diagnostics.hpp>
#include <quarvel/export.hpp>
#include <quarvel/pipeline.hpp>
#include <quarvel/render_scene.hpp>
#include <quarvel/semantic_scene.hpp>
