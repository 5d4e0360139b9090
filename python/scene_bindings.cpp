#include "bindings.hpp"
#include "conversions.hpp"

#include <quarvel/render_scene.hpp>
#include <quarvel/semantic_scene.hpp>

#include <cstddef>
#include <span>
#include <vector>

namespace quarvel::python {

namespace {

using namespace pybind11::literals;

// The buffer of a bytes object, used in place: the caller keeps the object referenced for the call.
std::span<const std::byte> bytesView(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

// The binary form of a scene, made without the interpreter lock and copied into a new bytes object.
template <class Handle, std::vector<std::byte> (Handle::*Serialise)() const>
py::bytes serialised(const Handle& self) {
    std::vector<std::byte> buffer;
    {
        py::gil_scoped_release unlocked;
        buffer = (self.*Serialise)();
    }
    return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

// The scene and diagnostics of a result, and its unpacking into a copy of both.
template <class Result>
void defineResult(py::class_<Result>& cls) {
    cls.def_property_readonly(
            "scene", [](Result& r) -> auto& { return r.scene; }, py::return_value_policy::reference_internal)
        .def_property_readonly(
            "diags", [](Result& r) -> DiagnosticList& { return r.diags; },
            py::return_value_policy::reference_internal)
        .def("__iter__", [](const Result& r) { return py::iter(py::make_tuple(r.scene, r.diags)); });
}

constexpr const char* readSemanticDoc =
    "Read a scene. `format` selects a backend explicitly; empty infers from the extension. See formats().";
constexpr const char* writeRenderDoc =
    "Write the scene. `output` carries the [export.*] tuning; `format` selects the writer, empty infers from "
    "the extension.";
constexpr const char* triangleCountDoc =
    "Total triangles across every mesh. The one count that is not a\n"
    "container size \xe2\x80\x94 it sums over mesh assets, so it is O(meshes).";

void registerSemanticScene(py::module_& module) {
    // The result class exists before the functions that return it, so their signatures name it.
    py::class_<SemanticResult> result(module, "SemanticResult");
    py::class_<SemanticScene>(module, "SemanticScene")
        .def(py::init<>())
        .def_static(
            "read",
            [](const py::bytes& qvb) {
                const std::span<const std::byte> data = bytesView(qvb);
                py::gil_scoped_release unlocked;
                return SemanticScene::read(data);
            },
            "qvb"_a, "Read a scene from .qvb bytes.")
        .def_static(
            "read",
            [](const PathArg& path, Text format) {
                const SemanticScene::ReadOptions options{std::move(format.value)};
                py::gil_scoped_release unlocked;
                return SemanticScene::read(path.value, options);
            },
            "path"_a, "format"_a = "", readSemanticDoc)
        .def_static("formats", [] { return formatList(SemanticScene::formats()); })
        .def(
            "write",
            [](const SemanticScene& self, const PathArg& path, Text format) {
                const SemanticScene::WriteOptions options{std::move(format.value)};
                py::gil_scoped_release unlocked;
                self.write(path.value, options);
            },
            "path"_a, "format"_a = "")
        .def("to_qvb", &serialised<SemanticScene, &SemanticScene::toQvb>)
        .def_property_readonly("valid", &SemanticScene::valid)
        .def_property_readonly("node_count", &SemanticScene::nodeCount)
        .def_property_readonly("log_vol_count", &SemanticScene::logVolCount)
        .def_property_readonly("shape_count", &SemanticScene::shapeCount)
        .def_property_readonly("material_count", &SemanticScene::materialCount);
    listLast(module, "SemanticResult");
    defineResult(result);
}

void registerRenderScene(py::module_& module) {
    py::class_<RenderResult> result(module, "RenderResult");
    py::class_<RenderScene>(module, "RenderScene")
        .def(py::init<>())
        .def_static(
            "read",
            [](const py::bytes& qvr) {
                const std::span<const std::byte> data = bytesView(qvr);
                py::gil_scoped_release unlocked;
                return RenderScene::read(data);
            },
            "qvr"_a)
        .def_static(
            "read",
            [](const PathArg& path) {
                py::gil_scoped_release unlocked;
                return RenderScene::read(path.value);
            },
            "path"_a)
        .def_static("formats", [] { return formatList(RenderScene::formats()); })
        .def(
            "write",
            [](const RenderScene& self, const PathArg& path, const OutputConfig& output, Text format) {
                const RenderScene::WriteOptions options{std::move(format.value)};
                py::gil_scoped_release unlocked;
                self.write(path.value, output, options);
            },
            // One default OutputConfig object, made here and shared by every call that omits it.
            "path"_a, "output"_a = OutputConfig(), "format"_a = "", writeRenderDoc)
        .def("to_qvr", &serialised<RenderScene, &RenderScene::toQvr>)
        .def_property_readonly("valid", &RenderScene::valid)
        .def_property_readonly("node_count", &RenderScene::nodeCount)
        .def_property_readonly("mesh_count", &RenderScene::meshCount)
        .def_property_readonly("material_count", &RenderScene::materialCount)
        .def_property_readonly("triangle_count", &RenderScene::triangleCount, triangleCountDoc);
    listLast(module, "RenderResult");
    defineResult(result);
}

}  // namespace

void registerScenes(py::module_& module) {
    registerSemanticScene(module);
    registerRenderScene(module);
}

}  // namespace quarvel::python
