/*
 * Defines the Python classes of the semantic scene, the render scene and their two result types.
 * Arguments become C++ values while the interpreter lock is held, the lock is released for
 * reading, writing and serialising, and it is taken back before a Python object is made or an
 * error is translated. A result owns its scene and diagnostics: its properties refer into it,
 * while unpacking gives copies. In both halves the result class is created first, the scene class
 * second, and the members of the result last, because pybind11 fixes signature texts at
 * definition.
 */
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
    // The pointer belongs to the bytes object and nothing is copied. Since bytes are immutable,
    // the view can still be read after the interpreter lock is released, as long as the object is
    // referenced.
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size makes embedded zero bytes acceptable, which binary data needs; with a
    // null size pointer they would be an error. On failure the Python error is already set, and
    // error_already_set carries it through the C++ frames.
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

// The binary form of a scene, made without the interpreter lock and copied into a new bytes object.
template <class Handle, std::vector<std::byte> (Handle::*Serialise)() const>
py::bytes serialised(const Handle& self) {
    // Declared outside the block so that it outlives the unlocked section and can be copied once
    // the lock is back.
    std::vector<std::byte> buffer;
    {
        // The braces end this guard before the return statement: creating a bytes object without
        // the lock would corrupt interpreter state.
        py::gil_scoped_release unlocked;
        buffer = (self.*Serialise)();
    }
    // The length is passed explicitly, so zero bytes in the data do not cut it short. Buffer and
    // copy exist together for a moment: a form of 100 MB needs about 200 MB until the function
    // returns.
    return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

// The scene and diagnostics of a result, and its unpacking into a copy of both.
template <class Result>
void defineResult(py::class_<Result>& cls, const char* sceneDoc) {
    // `auto&` keeps the return a reference; plain `auto` would return a copy. With
    // reference_internal the returned object keeps the result alive, so in `s =
    // SemanticScene.read(p).scene` the whole result, diagnostics included, lives as long as s.
    // `__iter__` differs: make_tuple copies both members, so after `scene, diags = r` an append to
    // diags leaves r.diags as it was.
    cls.def_property_readonly(
            "scene", [](Result& r) -> auto& { return r.scene; }, py::return_value_policy::reference_internal,
            sceneDoc)
        .def_property_readonly(
            "diags", [](Result& r) -> DiagnosticList& { return r.diags; },
            py::return_value_policy::reference_internal,
            "The diagnostics of the operation. Appending to this list changes the result.")
        .def("__iter__", [](const Result& r) { return py::iter(py::make_tuple(r.scene, r.diags)); });
}

constexpr const char* semanticSceneDoc =
    "A semantic scene: the detector geometry as read (nodes, logical volumes, shapes, materials;\n"
    "docs/scene-format.md describes its JSON document).\n\n"
    "Immutable. SemanticScene.read returns it with its diagnostics as a SemanticResult, as do\n"
    "apply_selection and deduplicate. SemanticScene() is empty (`valid` is False, every count 0).";
constexpr const char* semanticResultDoc =
    "What SemanticScene.read, apply_selection and deduplicate return: a scene and its diagnostics.\n\n"
    "Unpacks as a pair: scene, diagnostics = SemanticScene.read(path).";
constexpr const char* readQvbDoc =
    "Read a scene from .qvb bytes.\n\n"
    "Args:\n    qvb: the binary form (file identifier \"QVS8\"), as bytes (not bytearray).\n\n"
    "Returns:\n    SemanticResult: the scene and its diagnostics.\n\n"
    "Raises:\n    Error: \"QV0100\" when the bytes are not a readable scene.";
constexpr const char* readSemanticDoc =
    "Read a scene. `format` selects a backend explicitly; empty infers from the extension. See formats().\n\n"
    "Args:\n    path: the file: .json, .json.zst, .qvb or .qvb.zst (letter case ignored).\n"
    "    format: \"json\", \"flatbuffer\" or \"synthetic\" (a built-in one-box scene, whatever the path);\n"
    "        empty: the extension decides.\n\n"
    "Returns:\n    SemanticResult: the scene and its diagnostics.\n\n"
    "Raises:\n    Error: \"QV0101\" when no reader has that name or claims the extension; \"QV0100\" when\n"
    "        the file cannot be read or is not a valid scene.";
constexpr const char* writeSemanticDoc =
    "Write the scene as the JSON document or the binary form, optionally in a zstd frame.\n\n"
    "Args:\n    path: the file to write: .json, .json.zst, .qvb or .qvb.zst.\n"
    "    format: \"json\" or \"qvb\"; empty: the extension decides.\n\n"
    "Raises:\n    Error: \"QV0600\" when no writer has that name or claims the extension, or the file\n"
    "        cannot be written; \"QV0800\" for an empty scene.";
constexpr const char* toQvbDoc =
    "The scene in its binary form, as bytes that SemanticScene.read takes back.\n\n"
    "Returns:\n    bytes\n\n"
    "Raises:\n    Error: \"QV0800\" for an empty scene; \"QV0600\" when the scene does not fit the form.";
constexpr const char* renderSceneDoc =
    "A render scene: meshes, PBR materials and node transforms, ready to be written as glTF, GLB,\n"
    "OBJ or the binary render form.\n\n"
    "Immutable. tessellate and build return it with its diagnostics as a RenderResult.\n"
    "RenderScene() is empty (`valid` is False, every count 0).";
constexpr const char* renderResultDoc =
    "What tessellate and build return: a render scene and its diagnostics.\n\n"
    "Unpacks as a pair: scene, diagnostics = build(scene, config.scene).";
constexpr const char* readQvrDoc =
    "Read a render scene from .qvr bytes (file identifier \"QVR8\").\n\n"
    "Args:\n    qvr: the binary render form, as bytes (not bytearray).\n\n"
    "Returns:\n    RenderScene\n\n"
    "Raises:\n    Error: \"QV0100\" when the bytes are not a readable render scene.";
constexpr const char* readRenderDoc =
    "Read a render scene from a .qvr file, or a .qvr.zst file in a zstd frame.\n\n"
    "Args:\n    path: the file.\n\n"
    "Returns:\n    RenderScene\n\n"
    "Raises:\n    Error: \"QV0100\" when the file cannot be read or is not a render scene.";
constexpr const char* writeRenderDoc =
    "Write the scene. `output` carries the [export.*] tuning; `format` selects the writer, empty infers from "
    "the extension.\n\n"
    "Args:\n    path: the file to write: .glb, .gltf (with a .bin beside it), .obj (with a .mtl beside\n"
    "        it), .qvr or .qvr.zst.\n"
    "    output: the OutputConfig of a configuration; by default the default export options.\n"
    "    format: \"qvr\", \"gltf\" or \"obj\"; empty: the extension decides.\n\n"
    "Raises:\n    Error: \"QV0600\" when no writer has that name or claims the extension, or the file\n"
    "        cannot be written; \"QV0800\" for an empty scene.";
constexpr const char* toQvrDoc =
    "The scene in the binary render form, as bytes that RenderScene.read takes back.\n\n"
    "Returns:\n    bytes\n\n"
    "Raises:\n    Error: \"QV0800\" for an empty scene; \"QV0600\" when the scene does not fit the form.";
constexpr const char* triangleCountDoc =
    "Total triangles across every mesh. The one count that is not a\n"
    "container size \xe2\x80\x94 it sums over mesh assets, so it is O(meshes).";

// Registers SemanticResult and SemanticScene; the result gets its properties at the end, when the
// scene class they return is known.
void registerSemanticScene(py::module_& module) {
    // The result class exists before the functions that return it, so their signatures name it.
    py::class_<SemanticResult> result(module, "SemanticResult", semanticResultDoc);
    // pybind11 tries the overloads of `read` in the order of their definition. The bytes overload
    // stands first, so a bytes object is taken as the content of a scene and not offered to
    // PathArg as a file name. A call with `path=` fails to match the first overload by its keyword
    // and goes on to the second.
    py::class_<SemanticScene>(module, "SemanticScene", semanticSceneDoc)
        .def(py::init<>(), "An empty scene (`valid` is False).")
        .def_static(
            "read",
            [](const py::bytes& qvb) {
                // Taken before the lock is released, because bytesView calls the Python C API. The
                // argument keeps the bytes object referenced until the call returns, which covers
                // the parsing below.
                const std::span<const std::byte> data = bytesView(qvb);
                py::gil_scoped_release unlocked;
                return SemanticScene::read(data);
            },
            "qvb"_a, readQvbDoc)
        .def_static(
            "read",
            [](const PathArg& path, Text format) {
                // `format` is taken by value, so its string can be moved out: each call converts
                // its argument, or the default, anew.
                const SemanticScene::ReadOptions options{std::move(format.value)};
                // pybind11 has converted both arguments before the body starts. Other Python
                // threads can run while the file is read and parsed.
                py::gil_scoped_release unlocked;
                return SemanticScene::read(path.value, options);
            },
            "path"_a, "format"_a = "", readSemanticDoc)
        .def_static(
            "formats", [] { return formatList(SemanticScene::formats()); },
            "The format names that `read` and `write` take: the readers' names, then those of the writers "
            "not already listed.")
        .def(
            "write",
            [](const SemanticScene& self, const PathArg& path, Text format) {
                // The options are complete before the lock is released, so the unlocked part is
                // the library call alone.
                const SemanticScene::WriteOptions options{std::move(format.value)};
                // The running call holds a reference to `self`, so the scene is not destroyed here
                // if another thread drops its last name meanwhile.
                py::gil_scoped_release unlocked;
                // Returns None on success. A thrown Error leaves through the guard, which takes
                // the lock back before the Python exception is created.
                self.write(path.value, options);
            },
            "path"_a, "format"_a = "", writeSemanticDoc)
        .def("to_qvb", &serialised<SemanticScene, &SemanticScene::toQvb>, toQvbDoc)
        .def_property_readonly("valid", &SemanticScene::valid, "True when the scene holds a scene; False for SemanticScene().")
        .def_property_readonly("node_count", &SemanticScene::nodeCount, "The number of nodes (placements).")
        .def_property_readonly("log_vol_count", &SemanticScene::logVolCount, "The number of logical volumes.")
        .def_property_readonly("shape_count", &SemanticScene::shapeCount, "The number of shapes.")
        .def_property_readonly("material_count", &SemanticScene::materialCount, "The number of materials.");
    listLast(module, "SemanticResult");
    // Comes after the class definition above, so that the signature of the `scene` property names
    // SemanticScene and not the C++ type.
    defineResult(result, "The SemanticScene.");
}

// Mirrors registerSemanticScene with one difference in `read`: it returns a bare RenderScene,
// without diagnostics. A RenderResult comes from tessellate and build, which are registered later.
void registerRenderScene(py::module_& module) {
    // No method of RenderScene returns this class, but it has to exist before registerPipeline
    // defines the functions that do.
    py::class_<RenderResult> result(module, "RenderResult", renderResultDoc);
    py::class_<RenderScene>(module, "RenderScene", renderSceneDoc)
        .def(py::init<>(), "An empty render scene (`valid` is False).")
        .def_static(
            "read",
            [](const py::bytes& qvr) {
                // Same order as for the semantic scene: the view needs the lock, the parsing after
                // it does not.
                const std::span<const std::byte> data = bytesView(qvr);
                py::gil_scoped_release unlocked;
                return RenderScene::read(data);
            },
            "qvr"_a, readQvrDoc)
        .def_static(
            "read",
            [](const PathArg& path) {
                // This overload has no `format` parameter, so `read(path, format="qvr")` matches
                // neither overload and raises TypeError; the names from formats() are for `write`.
                py::gil_scoped_release unlocked;
                return RenderScene::read(path.value);
            },
            "path"_a, readRenderDoc)
        .def_static(
            "formats", [] { return formatList(RenderScene::formats()); },
            "The format names that `write` takes: \"qvr\" (the binary render form), then the writers' names.")
        .def(
            "write",
            [](const RenderScene& self, const PathArg& path, const OutputConfig& output, Text format) {
                // `output` is a reference, so None is refused with a TypeError; leaving the
                // argument out selects the shared default object.
                const RenderScene::WriteOptions options{std::move(format.value)};
                // Threads that omit `output` can be inside this unlocked section together, all
                // reading the one default OutputConfig, which is passed as const.
                py::gil_scoped_release unlocked;
                // The second position in Python is `output`, unlike in SemanticScene.write, where
                // it is `format`. A format given without export options therefore needs its
                // keyword: `scene.write("a.glb", format="gltf")`.
                self.write(path.value, output, options);
            },
            // One default OutputConfig object, made here and shared by every call that omits it.
            "path"_a, "output"_a = OutputConfig(), "format"_a = "", writeRenderDoc)
        .def("to_qvr", &serialised<RenderScene, &RenderScene::toQvr>, toQvrDoc)
        .def_property_readonly("valid", &RenderScene::valid, "True when the scene holds a scene; False for RenderScene().")
        .def_property_readonly("node_count", &RenderScene::nodeCount, "The number of render nodes.")
        .def_property_readonly("mesh_count", &RenderScene::meshCount, "The number of mesh assets.")
        .def_property_readonly("material_count", &RenderScene::materialCount, "The number of render materials.")
        .def_property_readonly("triangle_count", &RenderScene::triangleCount, triangleCountDoc);
    listLast(module, "RenderResult");
    // The same template serves both results; its `auto&` becomes RenderScene& here.
    defineResult(result, "The RenderScene.");
}

}  // namespace

// Has to run after registerConfigs: the default OutputConfig of RenderScene.write becomes a Python
// object while the method is being defined, and converting an unregistered class throws, which
// would make the import fail. It has to run before registerPipeline, whose signatures name the
// classes made here.
void registerScenes(py::module_& module) {
    // Neither of the two functions uses a class of the other, so either order works.
    registerSemanticScene(module);
    registerRenderScene(module);
}

}  // namespace quarvel::python
