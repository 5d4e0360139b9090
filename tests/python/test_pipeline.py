import json

import pytest

import _quarvel as q
from support import DETECTOR, SCENES, SOURCE_DIR, runs_alongside

EXAMPLE_CONFIG = SOURCE_DIR / "examples" / "detector.toml"


def parsed(toml):
    return q.Config.parse(toml).config.scene


def test_each_function_refuses_an_empty_scene_with_its_own_name():
    for function, name in ((q.apply_selection, "applySelection"), (q.deduplicate, "deduplicate"),
                           (q.tessellate, "tessellate"), (q.build, "build")):
        with pytest.raises(q.Error) as raised:
            function(q.SemanticScene(), q.SceneConfig())
        assert (raised.value.code, raised.value.context) == ("QV0800", name)


def test_hoisting_on_scenes_without_a_root_node(tmp_path):
    config = parsed("hoist_orphans = true\nselection_rules = [{ drop_if = 'name ~= \"a\"' }]")
    for name, root, nodes in (("empty", 0, []), ("rootless", 9, [{"id": 1, "name": "a", "logVolId": 1}])):
        path = tmp_path / f"{name}.json"
        path.write_text(json.dumps({"content": {"rootId": root, "nodes": nodes, "logVols": [], "shapes": [],
                                                "materials": []}}))
        scene = q.SemanticScene.read(path).scene
        assert q.apply_selection(scene, config).scene.node_count == len(nodes)
        assert q.build(scene, config).scene.node_count == 0


def test_arguments_are_required_and_typed():
    scene = q.SemanticScene.read(DETECTOR).scene
    for call in (lambda: q.build(scene, None), lambda: q.build(None, q.SceneConfig()),
                 lambda: q.build(q.SceneConfig(), scene), lambda: q.tessellate(scene)):
        with pytest.raises(TypeError):
            call()
    assert q.build(scene=scene, config=q.SceneConfig()).scene.valid


def test_build_with_the_default_configuration():
    scene = q.SemanticScene.read(DETECTOR).scene
    render, diags = q.build(scene, q.SceneConfig())
    assert render.valid and render.node_count == scene.node_count
    assert "QV0510" in [d.code for d in diags]
    assert not diags.has_errors


def test_steps_separately_and_the_example_configuration():
    scene = q.SemanticScene.read(DETECTOR).scene
    config = q.Config.read(EXAMPLE_CONFIG).config.scene
    selected, diags = q.apply_selection(scene, config)
    assert 0 < selected.node_count < scene.node_count
    # Without selection rules nothing is copied or changed.
    unchanged, none = q.apply_selection(scene, q.SceneConfig())
    assert unchanged.node_count == scene.node_count and len(none) == 0
    # tessellate runs no selection: every node of the input is placed.
    assert q.tessellate(scene, config).scene.node_count == scene.node_count
    assert q.build(scene, config).scene.node_count == selected.node_count


def test_deduplicate_reports_merges_shapes_first():
    scene = q.SemanticScene.read(SCENES / "g4_xray_tesdetector.json").scene
    merged, diags = q.deduplicate(scene, q.SceneConfig())
    assert [(d.code, d.message) for d in diags] == [
        ("QV0200", "deduplication merged 4 shapes, 4 logical volumes and 0 materials")]
    assert (merged.shape_count, merged.log_vol_count) == (scene.shape_count - 4, scene.log_vol_count - 4)
    off, none = q.deduplicate(scene, parsed("deduplicate_shapes = false"))
    assert len(none) == 0 and off.shape_count == scene.shape_count
    # Nothing to merge: a new scene and no note.
    assert len(q.deduplicate(merged, q.SceneConfig()).diags) == 0


def test_build_that_drops_the_root_raises_and_tessellate_does_not():
    scene = q.SemanticScene.read(DETECTOR).scene
    config = parsed('[[selection_rules]]\ndrop_if = "true"\n')
    with pytest.raises(q.Error) as raised:
        q.build(scene, config)
    assert raised.value.code == "QV0401"
    assert q.tessellate(scene, config).scene.valid


@pytest.mark.parametrize("name, fmt", [("out.glb", ""), ("out.gltf", ""), ("out.obj", ""), ("out.qvr", ""),
                                       ("out.qvr.zst", ""), ("out.glb", "qvr")])
def test_render_scenes_write_and_read_back(tmp_path, name, fmt):
    render = q.build(q.SemanticScene.read(DETECTOR).scene, q.SceneConfig()).scene
    path = tmp_path / name
    render.write(path, format=fmt)
    assert path.stat().st_size > 0
    if name.endswith((".qvr", ".qvr.zst")) or fmt == "qvr":
        back = q.RenderScene.read(path)
        assert (back.node_count, back.mesh_count, back.triangle_count) == (
            render.node_count, render.mesh_count, render.triangle_count)


def test_qvr_bytes_round_trip_and_triangle_count():
    render = q.build(q.SemanticScene.read(SCENES / "g4_solids.json").scene, q.SceneConfig()).scene
    back = q.RenderScene.read(render.to_qvr())
    assert (back.node_count, back.mesh_count, back.material_count, back.triangle_count) == (
        render.node_count, render.mesh_count, render.material_count, render.triangle_count)
    assert render.triangle_count > 0


def test_build_docstring_and_other_threads_run():
    assert "apply_selection + deduplicate + tessellate, in that order, as one call." in q.build.__doc__
    scene = q.SemanticScene.read(SCENES / "g4_xray_tesdetector.json").scene
    assert runs_alongside(lambda: q.build(scene, q.SceneConfig()), repeat=2)
