import shutil

import pytest

import _quarvel as q
from support import DETECTOR, SCENES, runs_alongside


def counts(scene):
    return (scene.node_count, scene.log_vol_count, scene.shape_count, scene.material_count)


def test_read_unpacks_and_counts():
    scene, diags = q.SemanticScene.read(SCENES / "g4_lht.json")
    assert scene.valid and counts(scene) == (80, 19, 28, scene.material_count)
    assert isinstance(diags, q.DiagnosticList)
    result = q.SemanticScene.read(path=str(DETECTOR))
    assert result.scene.valid and result.scene.node_count > 1


def test_read_accepts_str_bytes_and_path_like(tmp_path):
    class PathLike:
        def __fspath__(self):
            return str(DETECTOR)

    expected = counts(q.SemanticScene.read(DETECTOR).scene)
    for path in (str(DETECTOR), PathLike()):
        assert counts(q.SemanticScene.read(path).scene) == expected
    assert counts(q.SemanticScene.read(path=bytes(DETECTOR)).scene) == expected
    with pytest.raises(TypeError):
        q.SemanticScene.read(3)
    with pytest.raises(TypeError):
        q.SemanticScene.read(DETECTOR, format=b"json")


def test_qvb_round_trip_and_bytes_only():
    scene = q.SemanticScene.read(SCENES / "g4_xray_tesdetector.json").scene
    qvb = scene.to_qvb()
    assert isinstance(qvb, bytes)
    assert counts(q.SemanticScene.read(qvb).scene) == counts(scene)
    assert counts(q.SemanticScene.read(qvb=qvb).scene) == counts(scene)

    class Bytes(bytes):
        pass

    assert counts(q.SemanticScene.read(Bytes(qvb)).scene) == counts(scene)
    for other in (bytearray(qvb), memoryview(qvb)):
        with pytest.raises(TypeError):
            q.SemanticScene.read(other)


def test_bytes_that_are_not_the_binary_form():
    with pytest.raises(q.Error) as raised:
        q.SemanticScene.read(b"not a scene")
    assert (raised.value.code, raised.value.context) == ("QV0100", "<memory>.qvb")


def test_synthetic_format_and_unknown_formats(tmp_path):
    assert q.SemanticScene.read(tmp_path / "nowhere", format="synthetic").scene.node_count == 1
    with pytest.raises(q.Error) as raised:
        q.SemanticScene.read(tmp_path / "scene.xyz")
    assert raised.value.code == "QV0101" and str(tmp_path / "scene.xyz") in str(raised.value)
    with pytest.raises(q.Error) as raised:
        q.SemanticScene.read(DETECTOR, format="nonesuch")
    assert raised.value.code == "QV0101" and "'nonesuch'" in str(raised.value)


@pytest.mark.parametrize("name, fmt", [("scene.json", ""), ("scene.qvb", ""), ("scene.qvb.zst", ""),
                                       ("scene.json.zst", ""), ("scene.out", "json")])
def test_write_and_read_back(tmp_path, name, fmt):
    scene = q.SemanticScene.read(SCENES / "g4_solids.json").scene
    path = tmp_path / name
    scene.write(path, format=fmt)
    back = q.SemanticScene.read(path, format=fmt).scene
    assert counts(back) == counts(scene)


def test_write_failures(tmp_path):
    scene = q.SemanticScene.read(DETECTOR).scene
    with pytest.raises(q.Error) as raised:
        scene.write(tmp_path / "scene.glb")
    assert raised.value.code == "QV0600"
    with pytest.raises(q.Error) as raised:
        scene.write(tmp_path / "no" / "such" / "dir" / "scene.json")
    assert raised.value.code == "QV0600"
    assert str(raised.value).endswith(": No such file or directory")
    # A render scene written into a folder that does not exist says why, for every writer.
    render = q.build(scene, q.SceneConfig()).scene
    for name in ("scene.glb", "scene.gltf", "scene.obj", "scene.qvr"):
        with pytest.raises(q.Error) as raised:
            render.write(tmp_path / "missing" / name)
        assert raised.value.code == "QV0600"
        assert "No such file or directory" in str(raised.value), str(raised.value)


def test_empty_scene_handles():
    scene = q.SemanticScene()
    assert not scene.valid and counts(scene) == (0, 0, 0, 0)
    with pytest.raises(q.Error) as raised:
        scene.to_qvb()
    assert (raised.value.code, raised.value.context) == ("QV0800", "SemanticScene::toQvb")
    with pytest.raises(q.Error) as raised:
        scene.write("anything.json")
    assert (raised.value.code, raised.value.context) == ("QV0800", "SemanticScene::write")

    render = q.RenderScene()
    assert not render.valid
    assert (render.node_count, render.mesh_count, render.material_count, render.triangle_count) == (0, 0, 0, 0)
    for call, context in ((render.to_qvr, "RenderScene::toQvr"),
                          (lambda: render.write("anything.glb"), "RenderScene::write")):
        with pytest.raises(q.Error) as raised:
            call()
        assert (raised.value.code, raised.value.context) == ("QV0800", context)


def test_render_read_failures(tmp_path):
    with pytest.raises(q.Error) as raised:
        q.RenderScene.read(b"\x00" * 16)
    assert (raised.value.code, raised.value.context) == ("QV0100", "<memory>.qvr")
    with pytest.raises(q.Error) as raised:
        q.RenderScene.read(path=tmp_path / "missing.qvr")
    assert (raised.value.code, raised.value.context) == ("QV0100", str(tmp_path / "missing.qvr"))
    with pytest.raises(TypeError):
        q.RenderScene.read(bytearray(16))


def test_formats():
    assert q.SemanticScene.formats() == ["synthetic", "json", "flatbuffer", "qvb"]
    assert q.RenderScene.formats() == ["qvr", "gltf", "obj"]


def test_result_views_and_copies():
    result = q.SemanticScene.read(DETECTOR)
    scene, diags = result
    diags.warn("QV0005", "only in the copy")
    assert len(result.diags) == len(diags) - 1
    assert counts(result.scene) == counts(scene)


def test_docstrings():
    assert "Read a scene from .qvb bytes." in q.SemanticScene.read.__doc__
    assert "`format` selects a backend explicitly" in q.SemanticScene.read.__doc__
    assert q.RenderScene.triangle_count.__doc__ == (
        "Total triangles across every mesh. The one count that is not a\n"
        "container size \u2014 it sums over mesh assets, so it is O(meshes).")
    assert "`output` carries the [export.*] tuning" in q.RenderScene.write.__doc__


def test_reading_and_serialising_let_other_threads_run():
    big = SCENES / "g4_xray_tesdetector.json"
    assert runs_alongside(lambda: q.SemanticScene.read(big))
    scene = q.SemanticScene.read(big).scene
    assert runs_alongside(scene.to_qvb)
