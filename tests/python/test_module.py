import subprocess
import sys

import pytest

import _quarvel as q


def test_version_constants_agree_with_the_library():
    assert q.VERSION == q.version() == "1.2.0"
    assert q.VERSION == f"{q.VERSION_MAJOR}.{q.VERSION_MINOR}.{q.VERSION_PATCH}"
    assert (q.VERSION_MAJOR, q.VERSION_MINOR, q.VERSION_PATCH) == (1, 2, 0)
    assert "The version of the linked library." in q.version.__doc__


def test_module_text_and_attributes():
    assert q.__doc__ == "Detector geometry tessellation and export \u2014 the quarvel public API."
    # In the order of registration: each result class after the class it carries.
    public = [name for name in vars(q) if not name.startswith("__")]
    assert public == [
        "Diagnostic", "DiagnosticList", "Error",
        "SceneConfig", "OutputConfig", "Config", "ConfigResult",
        "SemanticScene", "SemanticResult", "RenderScene", "RenderResult",
        "apply_selection", "deduplicate", "tessellate", "build",
        "version", "VERSION", "VERSION_MAJOR", "VERSION_MINOR", "VERSION_PATCH",
    ]


def test_instances_take_no_new_attributes_and_classes_can_be_subclassed():
    d = q.Diagnostic()
    try:
        d.note = "x"
    except AttributeError:
        pass
    else:
        raise AssertionError("a Diagnostic took a new attribute")

    class Mine(q.DiagnosticList):
        pass

    mine = Mine()
    mine.warn("QV0005", "m")
    assert len(mine) == 1


def test_result_classes_have_no_constructor():
    for cls in (q.ConfigResult, q.SemanticResult, q.RenderResult):
        with pytest.raises(TypeError):
            cls()


def test_a_second_import_shares_the_registered_classes():
    # A fresh interpreter: the import machinery keeps state that the other tests should not see.
    code = (
        "import importlib, sys\n"
        "import _quarvel as first\n"
        "del sys.modules['_quarvel']\n"
        "second = importlib.import_module('_quarvel')\n"
        "assert second is not first and second.Diagnostic is first.Diagnostic and second.Error is first.Error\n"
        "assert second.__doc__ == first.__doc__ and second.VERSION == first.VERSION\n"
        "assert importlib.reload(second).Config is first.Config\n"
        "try:\n    second.SemanticScene().to_qvb()\n"
        "except first.Error as e:\n    print(e.code)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "QV0800"


def test_sub_interpreters_are_refused():
    code = (
        "import _xxsubinterpreters as interpreters\n"
        "try:\n    interpreters.run_string(interpreters.create(), 'import _quarvel')\n"
        "except interpreters.RunFailedError as e:\n    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "ImportError" in out and "sub-interpreter" in out
