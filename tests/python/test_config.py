import subprocess
import sys

import pytest

import _quarvel as q

UNDEFINED_MATERIAL = "[[rules]]\nmaterial = 'nowhere'\n"
# One warning (an unknown key) and one error (a rule naming an undefined material).
WARNING_AND_ERROR = "unknown_key = 1\n" + UNDEFINED_MATERIAL


def summary(diags):
    return [(d.severity.name, d.code, d.message) for d in diags]


def test_read_paths_text_and_bytes(write_text):
    path = write_text("c.toml", "hoist_orphans = true\n")
    for src in (path, str(path).encode()):
        config, diags = q.Config.read(src)
        assert config.valid and config.scene.valid and config.output.valid
        assert len(diags) == 0
    assert q.Config.read("deduplicate_shapes = false\n").config.valid


def test_a_lua_path_runs_the_script(write_text):
    path = write_text("c.lua", "config{hoist_orphans = true}\n")
    assert q.Config.read(path).config.valid
    with pytest.raises(q.Error) as raised:
        q.Config.read(write_text("bad.lua", "error('stop here')\n"))
    assert raised.value.code == "QV0001"


def test_dict_source_reads_like_its_toml_text():
    source = {"unknown_key": 1, "hoist_orphans": True}
    text = "unknown_key = 1\nhoist_orphans = true\n"
    assert summary(q.Config.read(source).diags) == summary(q.Config.read(text).diags) != []
    assert summary(q.Config.check({"rules": [{"material": "nowhere"}]})) == summary(
        q.Config.check_string(UNDEFINED_MATERIAL))


def test_dict_source_propagates_the_writers_own_error():
    with pytest.raises(TypeError):
        q.Config.read({"key": object()})


def test_dict_source_without_tomli_w():
    # A fresh interpreter in which the import of tomli_w fails.
    code = (
        "import sys; sys.modules['tomli_w'] = None\n"
        "import _quarvel as q\n"
        "try:\n    q.Config.read({'hoist_orphans': True})\n"
        "except ImportError as e:\n    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == (
        "a dict config needs tomli-w; install quarvel[dict], or pass TOML text or a Path instead. On Debian, "
        "tomli-w is the package python3-tomli-w (apt install python3-tomli-w).")


@pytest.mark.parametrize("src", [3, [], None, 1.5, object()])
def test_other_sources_are_refused(src):
    for call in (q.Config.read, q.Config.check):
        with pytest.raises(TypeError, match=r"^config source must be a str \(TOML text\), a dict, or a path$"):
            call(src)


@pytest.mark.parametrize("call", [q.Config.parse, q.Config.check_string])
def test_text_only_calls_refuse_anything_but_str(call, tmp_path):
    for toml in (b"hoist_orphans = true", tmp_path, {"hoist_orphans": True}):
        with pytest.raises(TypeError):
            call(toml)
    with pytest.raises(TypeError):
        call("hoist_orphans = true", base_dir=3)


def test_read_raises_and_check_returns_content_errors(write_text):
    path = write_text("c.toml", WARNING_AND_ERROR)
    checked = q.Config.check(path)
    assert [d.code for d in checked] == ["QV0005", "QV0002"] and checked.has_errors
    with pytest.raises(q.Error) as raised:
        q.Config.read(path)
    e = raised.value
    assert (e.code, e.context) == ("QV0002", str(path))
    assert summary(e.observed) == summary(checked)


def test_parse_error_joins_several_errors_and_names_the_string_source():
    with pytest.raises(q.Error) as raised:
        q.Config.parse(UNDEFINED_MATERIAL + "[[rules]]\nmaterial = 'elsewhere'\n")
    e = raised.value
    assert (e.code, e.context) == ("QV0002", "<string>")
    assert str(e).startswith("QV0002: ") and "; QV0002: " in str(e)
    # The shadowing warning of the second rule is kept, after the errors.
    assert [d.code for d in e.observed] == ["QV0002", "QV0002", "QV0007"]


def test_includes_of_text_resolve_only_against_base_dir(write_text):
    part = write_text("part.toml", "hoist_orphans = true\n")
    text = "include = 'part.toml'\n"
    for call in (q.Config.read, q.Config.parse):
        with pytest.raises(q.Error, match="include not found: 'part.toml'"):
            call(text)
        with pytest.raises(q.Error):
            call(text, base_dir=None)
        assert call(text, base_dir=part.parent).config.valid
        assert call(text, str(part.parent).encode()).config.valid
    assert q.Config.check_string(text).has_errors
    assert not q.Config.check(text, base_dir=part.parent).has_errors


def test_read_of_a_path_ignores_base_dir(write_text, tmp_path):
    write_text("part.toml", "hoist_orphans = true\n")
    main = write_text("main.toml", "include = 'part.toml'\n")
    assert q.Config.read(main, base_dir=tmp_path / "elsewhere").config.valid


@pytest.mark.parametrize("name", ["missing.toml", "missing.lua"])
def test_unreadable_files_raise_qv0100(tmp_path, name):
    for call in (q.Config.read, q.Config.check):
        with pytest.raises(q.Error) as raised:
            call(tmp_path / name)
        assert raised.value.code == "QV0100"
        assert raised.value.context == str(tmp_path / name)
        assert raised.value.observed == []


def test_results_unpack_into_copies_while_views_share():
    result = q.Config.parse("unknown_key = 1\n")
    config, diags = result
    diags.warn("QV0005", "appended to the copy")
    assert len(result.diags) == 1
    view = result.diags
    view.info("QV0200", "appended through the view")
    assert len(result.diags) == 2 and len(diags) == 2
    assert config.valid and result.config.valid


def test_views_outlive_their_result_and_config():
    scene = q.Config.parse("hoist_orphans = true\n").config.scene
    diags = q.Config.parse("unknown_key = 1\n").diags
    assert scene.valid and len(diags) == 1


def test_empty_handles_and_formats():
    config = q.Config()
    assert not config.valid and not config.scene.valid and not config.output.valid
    assert not q.SceneConfig().valid and not q.OutputConfig().valid
    assert q.Config.formats() == ["toml", "lua"]


def test_docstrings_of_read_parse_and_check():
    assert "A Path is a file (.toml or .lua, by extension), a str is TOML text" in q.Config.read.__doc__
    signature = "(src: str | os.PathLike | dict, base_dir: str | os.PathLike | None = None) -> _quarvel.ConfigResult"
    assert signature in q.Config.read.__doc__
    assert "Parse TOML text. `base_dir` roots any include=[]" in q.Config.parse.__doc__
    assert "The reporting half of `read`" in q.Config.check.__doc__
