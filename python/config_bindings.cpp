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
    bool isPath = false;
    std::filesystem::path path;
    std::string text;
};

// TOML text of a dict, through tomli_w, which is imported only when a dict is given.
std::string dictToToml(py::handle dict) {
    py::object dumps;
    try {
        dumps = py::module_::import("tomli_w").attr("dumps");
    } catch (const py::error_already_set&) {
        throw py::import_error(
            "a dict config needs tomli-w; install quarvel[dict], or pass TOML text or a Path instead.");
    }
    const py::object toml = dumps(dict);
    if (!PyUnicode_Check(toml.ptr())) throw py::type_error("tomli_w.dumps did not return a str");
    return utf8Of(toml);
}

// By the kind of the object, not its value: a str is text even when it names a file.
ConfigSource resolveConfigSource(py::handle src) {
    ConfigSource source;
    if (PyUnicode_Check(src.ptr())) {
        source.text = utf8Of(src);
    } else if (PyDict_Check(src.ptr())) {
        source.text = dictToToml(src);
    } else if (toFsPath(src, source.path)) {
        source.isPath = true;
    } else {
        throw py::type_error("config source must be a str (TOML text), a dict, or a path");
    }
    return source;
}

template <class View>
void registerView(py::module_& module, const char* name) {
    py::class_<View>(module, name).def(py::init<>()).def_property_readonly("valid", &View::valid);
}

constexpr const char* readDoc =
    "Load a config. A Path is a file (.toml or .lua, by extension), a str is TOML text, a dict is serialized "
    "and parsed. `base_dir` roots any include; None means the content has no location, so includes resolve "
    "to nothing.";
constexpr const char* parseDoc =
    "Parse TOML text. `base_dir` roots any include=[]; unset means the content has no location, so includes "
    "resolve to nothing.";
constexpr const char* checkDoc =
    "The reporting half of `read`: same sources, every problem returned rather than the first one thrown.";

}  // namespace

void registerConfigs(py::module_& module) {
    registerView<SceneConfig>(module, "SceneConfig");
    registerView<OutputConfig>(module, "OutputConfig");

    // The result class exists before the functions that return it, so their signatures name it.
    py::class_<ConfigResult> result(module, "ConfigResult");
    py::class_<Config>(module, "Config")
        .def(py::init<>())
        .def_static(
            "read",
            [](const ConfigSourceArg& src, const OptionalPathArg& baseDir) {
                const ConfigSource source = resolveConfigSource(src.value);
                if (source.isPath) {
                    py::gil_scoped_release unlocked;
                    return Config::read(source.path);
                }
                try {
                    py::gil_scoped_release unlocked;
                    return Config::parse(source.text, baseDir.value);
                } catch (const Error& failure) {
                    rethrowWithPathHint(failure, source.text);
                }
            },
            "src"_a, "base_dir"_a = py::none(), readDoc)
        .def_static(
            "parse",
            [](const Text& toml, const OptionalPathArg& baseDir) {
                py::gil_scoped_release unlocked;
                return Config::parse(toml.value, baseDir.value);
            },
            "toml"_a, "base_dir"_a = py::none(), parseDoc)
        .def_static(
            "check",
            [](const ConfigSourceArg& src, const OptionalPathArg& baseDir) {
                const ConfigSource source = resolveConfigSource(src.value);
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
            "toml"_a, "base_dir"_a = py::none())
        .def_static("formats", [] { return formatList(Config::formats()); })
        .def_property_readonly("scene", &Config::scene)
        .def_property_readonly("output", &Config::output)
        .def_property_readonly("valid", &Config::valid);
    listLast(module, "ConfigResult");

    result
        .def_property_readonly(
            "config", [](ConfigResult& r) -> Config& { return r.config; }, py::return_value_policy::reference_internal)
        .def_property_readonly(
            "diags", [](ConfigResult& r) -> DiagnosticList& { return r.diags; },
            py::return_value_policy::reference_internal)
        .def("__iter__", [](const ConfigResult& r) { return py::iter(py::make_tuple(r.config, r.diags)); });
}

}  // namespace quarvel::python
