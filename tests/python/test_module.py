import pytest

import _quarvel as q


def test_version_constants_agree_with_the_library():
    assert q.VERSION == q.version() == "1.2.0"
    assert q.VERSION == f"{q.VERSION_MAJOR}.{q.VERSION_MINOR}.{q.VERSION_PATCH}"
    assert (q.VERSION_MAJOR, q.VERSION_MINOR, q.VERSION_PATCH) == (1, 2, 0)
    assert "The version of the linked library." in q.version.__doc__


def test_module_text_and_attributes():
    assert q.__doc__ == "Detector geometry tessellation and export \u2014 the quarvel public API."
    public = {name for name in dir(q) if not name.startswith("__")}
    assert public == {
        "Diagnostic", "DiagnosticList", "Error",
        "SceneConfig", "OutputConfig", "Config", "ConfigResult",
        "SemanticScene", "SemanticResult", "RenderScene", "RenderResult",
        "version", "VERSION", "VERSION_MAJOR", "VERSION_MINOR", "VERSION_PATCH",
    }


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
