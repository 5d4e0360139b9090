/*
 * Moves texts and paths between Python and C++. The bool functions clear the Python error and
 * report a refusal, so that a caster can decline an argument; the others raise.
 */
#include "conversions.hpp"

namespace quarvel::python {

bool toFsPath(py::handle object, std::filesystem::path& out) {
    const auto fsPath = py::reinterpret_steal<py::object>(PyOS_FSPath(object.ptr()));
    if (!fsPath) {
        PyErr_Clear();
        return false;
    }
    PyObject* encoded = nullptr;
    // Gives a new reference even when the input is already bytes, hence the steal below. It also
    // refuses an embedded null byte.
    if (PyUnicode_FSConverter(fsPath.ptr(), &encoded) == 0) {
        PyErr_Clear();
        return false;
    }
    const auto bytes = py::reinterpret_steal<py::object>(encoded);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) {
        PyErr_Clear();
        return false;
    }
    out = std::filesystem::path(std::string(data, static_cast<std::size_t>(size)));
    return true;
}

bool strToUtf8(py::handle object, std::string& out) {
    if (!PyUnicode_Check(object.ptr())) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

std::string utf8Of(py::handle str) {
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so the text is copied out before returning.
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

py::list formatList(std::span<const std::string_view> names) {
    py::list out;
    for (const std::string_view name : names) out.append(toPython(name));
    return out;
}

py::str toPython(std::string_view text) {
    // Under surrogateescape a byte that is not valid UTF-8 becomes a lone surrogate: 0xFF turns
    // into U+DCFF instead of raising.
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace quarvel::python
