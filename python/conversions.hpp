#pragma once

// Argument types of the bindings and their conversions from Python. pybind11's own std::string caster
// also takes bytes and its path caster shows a different annotation, so texts and paths get casters of
// their own here.

#include <quarvel/diagnostics.hpp>

#include <pybind11/pybind11.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::python {

namespace py = pybind11;

// A `str` argument (subclasses included), as UTF-8.
struct Text {
    std::string value;
};

// A file-system path argument: a str, a bytes or any os.PathLike object.
struct PathArg {
    std::filesystem::path value;
};

// A path argument that may also be None, which gives an empty path.
struct OptionalPathArg {
    std::filesystem::path value;
};

// A configuration source: any object, which the binding sorts into text, a dict or a path, and
// refuses with its own message.
struct ConfigSourceArg {
    py::object value;
};

// Turns a path-like object into a native path through PyOS_FSPath and the file-system encoding. False,
// with no Python error left set, when either step refuses the object.
bool toFsPath(py::handle object, std::filesystem::path& out);

// The UTF-8 text of a str object; false, with no Python error left set, for any other object or a
// str that cannot be encoded (lone surrogates).
bool strToUtf8(py::handle object, std::string& out);

// The UTF-8 text of a str object; raises the encoding error of a str that has none (lone surrogates).
std::string utf8Of(py::handle str);

// A library text as a str. Texts from the library are UTF-8, but paths inside them may be any bytes:
// those decode as the file-system encoding does, so no text is lost and none fails to convert.
py::str toPython(std::string_view text);

// A list of format names as a new list of str, in the library's order.
py::list formatList(std::span<const std::string_view> names);

// The enumeration class Diagnostic.Severity (a plain enum.Enum), made during registration.
py::handle severityType();

}  // namespace quarvel::python

namespace pybind11::detail {

template <>
struct type_caster<quarvel::python::Text> {
    PYBIND11_TYPE_CASTER(quarvel::python::Text, const_name("str"));
    bool load(handle src, bool) { return quarvel::python::strToUtf8(src, value.value); }
};

template <>
struct type_caster<quarvel::python::PathArg> {
    PYBIND11_TYPE_CASTER(quarvel::python::PathArg, const_name("str | os.PathLike"));
    bool load(handle src, bool) { return quarvel::python::toFsPath(src, value.value); }
};

template <>
struct type_caster<quarvel::python::OptionalPathArg> {
    PYBIND11_TYPE_CASTER(quarvel::python::OptionalPathArg, const_name("str | os.PathLike | None"));
    bool load(handle src, bool) {
        if (src.is_none()) {
            value.value.clear();
            return true;
        }
        return quarvel::python::toFsPath(src, value.value);
    }
};

template <>
struct type_caster<quarvel::python::ConfigSourceArg> {
    PYBIND11_TYPE_CASTER(quarvel::python::ConfigSourceArg, const_name("str | os.PathLike | dict"));
    bool load(handle src, bool) {
        value.value = reinterpret_borrow<object>(src);
        return true;
    }
};

// Diagnostic.Severity crosses as a member of the plain enumeration; an int equal to a member's value
// is taken as that member (a bool is not an int here).
template <>
struct type_caster<quarvel::Diagnostic::Severity> {
    PYBIND11_TYPE_CASTER(quarvel::Diagnostic::Severity, const_name("Diagnostic.Severity"));

    bool load(handle src, bool) {
        const handle type = quarvel::python::severityType();
        if (!type) return false;
        const int isMember = PyObject_IsInstance(src.ptr(), type.ptr());
        if (isMember < 0) {
            PyErr_Clear();
            return false;
        }
        object number;
        if (isMember == 1) {
            number = src.attr("value");
        } else if (PyLong_Check(src.ptr()) && !PyBool_Check(src.ptr())) {
            number = reinterpret_borrow<object>(src);
        } else {
            return false;
        }
        const long raw = PyLong_AsLong(number.ptr());
        if (raw == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (raw < 0 || raw > static_cast<long>(quarvel::Diagnostic::Severity::Fatal)) return false;
        value = static_cast<quarvel::Diagnostic::Severity>(raw);
        return true;
    }

    static handle cast(quarvel::Diagnostic::Severity severity, return_value_policy, handle) {
        return quarvel::python::severityType()(static_cast<int>(severity)).release();
    }
};

}  // namespace pybind11::detail
