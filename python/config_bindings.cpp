/*
 * Lets Python load and check configurations. Config's static functions take a source, which read
 * and check first sort into a path or TOML text by the kind of the object, and then call the
 * library with the GIL released. read and parse give back a ConfigResult holding the configuration
 * and its diagnostics, while check and check_string give back the diagnostics alone. Work on
 * Python objects has to be finished before the GIL is released, so sources are turned into C++
 * strings and paths beforehand. The order of registration matters too: a class is made before the
 * functions whose signatures name it.
 */
#include "bindings.hpp"
#include "conversions.hpp"
#include "error_translation.hpp"

#include <quarvel/config.hpp>

#include <filesystem>
#include <string>

namespace quarvel::python {

namespace {

using namespace pybind11::literals;

// What a configuration source given to read or check turned out to be.
struct ConfigSource {
    // Tells which of the two fields below counts: path when true, text when false. The other one
    // is not to be read.
    bool isPath = false;
    std::filesystem::path path;
    std::string text;
};

// TOML text of a dict, through tomli_w, which is imported only when a dict is given.
std::string dictToToml(py::handle dict) {
    // Declared outside the try so that only the import and the lookup of dumps are turned into the
    // install hint. An error raised by dumps itself, such as for a value TOML cannot express,
    // reaches the caller unchanged.
    py::object dumps;
    try {
        dumps = py::module_::import("tomli_w").attr("dumps");
    } catch (const py::error_already_set&) {
        // No package named quarvel exists here to install with an extra: say where tomli-w comes from.
        throw py::import_error(
            "a dict config needs tomli-w; install quarvel[dict], or pass TOML text or a Path instead. On Debian, "
            "tomli-w is the package python3-tomli-w (apt install python3-tomli-w).");
    }
    const py::object toml = dumps(dict);
    // utf8Of expects a str, so another result is refused here with a message that names its
    // origin.
    if (!PyUnicode_Check(toml.ptr())) throw py::type_error("tomli_w.dumps did not return a str");
    return utf8Of(toml);
}

// By the kind of the object, not its value: a str is text even when it names a file.
ConfigSource resolveConfigSource(py::handle src) {
    ConfigSource source;
    // The str test has to come before toFsPath, because PyOS_FSPath accepts a str as well. With
    // the order reversed, the text "a = 1" would be taken for a file name. As it stands, the str
    // "scene.toml" is TOML text, while Path("scene.toml") or b"scene.toml" is a file.
    if (PyUnicode_Check(src.ptr())) {
        source.text = utf8Of(src);
    } else if (PyDict_Check(src.ptr())) {
        source.text = dictToToml(src);
    } else if (toFsPath(src, source.path)) {
        // toFsPath has already stored the path in source.path as part of the test.
        source.isPath = true;
    } else {
        // Reached by an int or None, for instance, and also by an object whose __fspath__ raises:
        // toFsPath clears that error, so this TypeError is the one the caller sees.
        throw py::type_error("config source must be a str (TOML text), a dict, or a path");
    }
    return source;
}

// Gives both views the same small Python face, a default constructor and `valid`. Scripts can only
// pass a view on, not read single options from it.
template <class View>
void registerView(py::module_& module, const char* name, const char* doc, const char* validDoc) {
    py::class_<View>(module, name, doc)
        .def(py::init<>(), "An empty view, which stands for the built-in default configuration.")
        .def_property_readonly("valid", &View::valid, validDoc);
}

constexpr const char* sceneConfigDoc =
    "The part of a configuration that the pipeline functions read: selection rules, deduplication,\n"
    "materials, rules and defaults. Get it from Config.scene; SceneConfig() stands for the built-in\n"
    "default configuration (no rules, deduplication on).";
constexpr const char* outputConfigDoc =
    "The part of a configuration that RenderScene.write reads: the [export.gltf], [export.glb] and\n"
    "[export.obj] options. Get it from Config.output; OutputConfig() stands for the default options.";
constexpr const char* viewValidDoc =
    "True when the view comes from a loaded configuration; False for an empty view, which the library\n"
    "treats as the built-in default configuration.";
constexpr const char* configDoc =
    "A loaded and validated configuration, TOML or Lua (docs/configuration.md describes both).\n\n"
    "Immutable. Config.read and Config.parse return it with its diagnostics as a ConfigResult; its\n"
    "views `scene` and `output` go to the pipeline functions and to RenderScene.write. Config() is\n"
    "empty (`valid` is False).";

// What the loading functions raise, shared by their docstrings.
#define QUARVEL_CONTENT_ERRORS                                                                           \
    "    Error: when the content has errors: the first error's code, every diagnostic of loading in\n"  \
    "        `observed`.\n"
// These macros are pasted between string literals, which the compiler joins. Each must therefore
// stay a plain literal and end with its own newlines, or the sections of the docstrings run
// together.
#define QUARVEL_SOURCE_ARGS                                                                              \
    "Args:\n"                                                                                          \
    "    src: a path (pathlib.Path, os.PathLike or bytes) of a .toml or .lua file; a str of TOML\n"    \
    "        text; or a dict, turned into TOML text with tomli_w.\n"                                   \
    "    base_dir: the folder that includes in text or a dict resolve against; None: includes are\n"   \
    "        not found. Not used for a path.\n\n"
#define QUARVEL_SOURCE_RAISES                                                                            \
    "    TypeError: src is none of these kinds.\n"                                                     \
    "    ImportError: src is a dict and tomli_w cannot be imported.\n"

constexpr const char* readDoc =
    "Load a config. A Path is a file (.toml or .lua, by extension), a str is TOML text, a dict is serialized "
    "and parsed. `base_dir` roots any include; None means the content has no location, so includes resolve "
    "to nothing.\n\n" QUARVEL_SOURCE_ARGS
    "Returns:\n    ConfigResult: the configuration and its warnings; unpacks as (config, diagnostics).\n\n"
    "Raises:\n"
    "    Error: \"QV0100\" when the file cannot be read, \"QV0001\" when a Lua script fails outright.\n"
    QUARVEL_CONTENT_ERRORS QUARVEL_SOURCE_RAISES;
constexpr const char* parseDoc =
    "Parse TOML text. `base_dir` roots any include=[]; unset means the content has no location, so includes "
    "resolve to nothing.\n\n"
    "Args:\n    toml: the TOML text (a str).\n    base_dir: the folder includes resolve against, or None.\n\n"
    "Returns:\n    ConfigResult: the configuration and its warnings; unpacks as (config, diagnostics).\n\n"
    "Raises:\n" QUARVEL_CONTENT_ERRORS;
constexpr const char* checkDoc =
    "The reporting half of `read`: same sources, every problem returned rather than the first one thrown.\n\n"
    QUARVEL_SOURCE_ARGS
    "Returns:\n    DiagnosticList: every diagnostic of loading and validation, errors included.\n\n"
    "Raises:\n"
    "    Error: \"QV0100\" when the file cannot be read, \"QV0001\" when a Lua script fails outright.\n"
    QUARVEL_SOURCE_RAISES;
constexpr const char* checkStringDoc =
    "The reporting half of `parse`: every problem of the TOML text returned rather than thrown.\n\n"
    "Args:\n    toml: the TOML text (a str).\n    base_dir: the folder includes resolve against, or None.\n\n"
    "Returns:\n    DiagnosticList: every diagnostic of loading and validation, errors included.";
#undef QUARVEL_CONTENT_ERRORS
#undef QUARVEL_SOURCE_ARGS
#undef QUARVEL_SOURCE_RAISES

}  // namespace

// Needs DiagnosticList registered already, since the checking functions return one. The views come
// before Config because its `scene` and `output` properties return them.
void registerConfigs(py::module_& module) {
    registerView<SceneConfig>(module, "SceneConfig", sceneConfigDoc, viewValidDoc);
    registerView<OutputConfig>(module, "OutputConfig", outputConfigDoc, viewValidDoc);

    // The result class exists before the functions that return it, so their signatures name it.
    py::class_<ConfigResult> result(module, "ConfigResult",
                                    "What Config.read and Config.parse return: the configuration and its "
                                    "diagnostics.\n\nUnpacks as a pair: config, diagnostics = Config.read(path).");
    py::class_<Config>(module, "Config", configDoc)
        .def(py::init<>(), "An empty configuration (`valid` is False).")
        .def_static(
            "read",
            [](const ConfigSourceArg& src, const OptionalPathArg& baseDir) {
                // Needs the GIL, as it inspects Python objects and may import and call tomli_w.
                // The result owns plain C++ data, which can then be used unlocked.
                const ConfigSource source = resolveConfigSource(src.value);
                if (source.isPath) {
                    // Other Python threads run while the file is loaded. The GIL is taken back
                    // when this goes out of scope, on return as well as on a throw, so the result
                    // or the exception is translated with it held.
                    py::gil_scoped_release unlocked;
                    return Config::read(source.path);
                }
                try {
                    // Declared inside the try so that it is destroyed during unwinding: the
                    // handler below then runs with the GIL held again.
                    py::gil_scoped_release unlocked;
                    return Config::parse(source.text, baseDir.value);
                } catch (const Error& failure) {
                    // Only text and dict sources get here, since a failure of the path branch is
                    // thrown outside this try. The call has to leave by throwing, because no
                    // return follows it.
                    rethrowWithPathHint(failure, source.text);
                }
            },
            "src"_a, "base_dir"_a = py::none(), readDoc)
        .def_static(
            "parse",
            [](const Text& toml, const OptionalPathArg& baseDir) {
                // The caster has already copied the str into toml, so no Python object is touched
                // while unlocked.
                py::gil_scoped_release unlocked;
                return Config::parse(toml.value, baseDir.value);
            },
            "toml"_a, "base_dir"_a = py::none(), parseDoc)
        .def_static(
            "check",
            [](const ConfigSourceArg& src, const OptionalPathArg& baseDir) {
                const ConfigSource source = resolveConfigSource(src.value);
                // One release covers both branches, as the source is fully resolved by now. Unlike
                // read, there is no handler here: mistakes in the content come back in the list.
                py::gil_scoped_release unlocked;
                return source.isPath ? Config::check(source.path) : Config::checkString(source.text, baseDir.value);
            },
            "src"_a, "base_dir"_a = py::none(), checkDoc)
        .def_static(
            "check_string",
            [](const Text& toml, const OptionalPathArg& baseDir) {
                py::gil_scoped_release unlocked;
                return Config::checkString(toml.value, baseDir.value);
            },
            "toml"_a, "base_dir"_a = py::none(), checkStringDoc)
        .def_static(
            "formats", [] { return formatList(Config::formats()); },
            "The configuration formats, [\"toml\", \"lua\"]: a file whose name ends in .lua is a Lua script, any "
            "other a TOML file.")
        .def_property_readonly("scene", &Config::scene,
                               "The SceneConfig view of this configuration, for the pipeline functions.")
        .def_property_readonly("output", &Config::output,
                               "The OutputConfig view of this configuration, for RenderScene.write.")
        .def_property_readonly("valid", &Config::valid, "True when the configuration was loaded; False for Config().");
    // Can only run once Config is registered. The order SceneConfig, OutputConfig, ConfigResult,
    // Config becomes SceneConfig, OutputConfig, Config, ConfigResult. `result` keeps its own
    // reference to the class, so it stays usable below.
    listLast(module, "ConfigResult");

    // The members are added late so that their signatures can name Config. Both properties refer
    // into the result and keep it alive, whereas unpacking builds a tuple of copies: appending to
    // `result.diags` changes the result, appending to the unpacked list does not.
    result
        .def_property_readonly(
            "config", [](ConfigResult& r) -> Config& { return r.config; }, py::return_value_policy::reference_internal,
            "The loaded Config.")
        .def_property_readonly(
            "diags", [](ConfigResult& r) -> DiagnosticList& { return r.diags; },
            py::return_value_policy::reference_internal,
            "The diagnostics of loading and validation (warnings: errors would have raised). Appending to "
            "this list changes the result.")
        .def("__iter__", [](const ConfigResult& r) { return py::iter(py::make_tuple(r.config, r.diags)); });
}

}  // namespace quarvel::python
