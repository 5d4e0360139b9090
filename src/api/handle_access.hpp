#pragma once

// What library code sees behind the public handles: the implementation objects, making a handle
// from a finished model, and reading the model out of one. Never installed with the public headers.

#include "config/config_model.hpp"
#include "ir/render_scene.hpp"
#include "ir/semantic_scene.hpp"

#include <quarvel/config.hpp>
#include <quarvel/render_scene.hpp>
#include <quarvel/semantic_scene.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace quarvel {

class SemanticScene::Impl {
public:
    explicit Impl(ir::semantic::Scene&& s) noexcept : scene(std::move(s)) {}
    ir::semantic::Scene scene;
};

class RenderScene::Impl {
public:
    explicit Impl(ir::render::Scene&& s) noexcept : scene(std::move(s)) {}
    ir::render::Scene scene;
};

class Config::Impl {
public:
    explicit Impl(config::QVConfig&& c) noexcept : model(std::move(c)) {}
    config::QVConfig model;
};

class SceneConfig::Impl {
public:
    explicit Impl(std::shared_ptr<const Config::Impl> c) noexcept : config(std::move(c)) {}
    std::shared_ptr<const Config::Impl> config;
};

class OutputConfig::Impl {
public:
    explicit Impl(std::shared_ptr<const Config::Impl> c) noexcept : config(std::move(c)) {}
    std::shared_ptr<const Config::Impl> config;
};

// The one door to the handles' private pointer.
struct HandleAccess {
    template <class Handle>
    static const auto& impl(const Handle& handle) noexcept {
        return handle.impl_;
    }

    // A handle owning a new implementation object made from `args`.
    template <class Handle, class... Args>
    static Handle make(Args&&... args) {
        Handle handle;
        handle.impl_ = std::make_shared<const typename Handle::Impl>(std::forward<Args>(args)...);
        return handle;
    }
};

// New handles owning the moved-in model.
SemanticScene makeSemanticScene(ir::semantic::Scene&& scene);
RenderScene makeRenderScene(ir::render::Scene&& scene);
Config makeConfig(config::QVConfig&& model);

// The scene behind a handle. An empty handle throws Error "QV0800" with `operation` as context.
const ir::semantic::Scene& requireSemanticScene(const SemanticScene& handle, std::string_view operation);
const ir::render::Scene& requireRenderScene(const RenderScene& handle, std::string_view operation);

// The model behind a view; an empty view gives the built-in default model. Never throws.
const config::QVConfig& sceneConfigModel(const SceneConfig& view) noexcept;
const config::QVConfig& outputConfigModel(const OutputConfig& view) noexcept;

// True when both handles share one implementation object (or both are empty).
template <class Handle>
bool sameImplementation(const Handle& a, const Handle& b) noexcept {
    return HandleAccess::impl(a) == HandleAccess::impl(b);
}

}  // namespace quarvel
