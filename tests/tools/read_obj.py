"""Loads an OBJ file (and its MTL library) with tinyobjloader and prints what the reader saw as JSON:
the reader's verdict, errors and warnings, the vertex and normal arrays, each shape's name, faces and
material per face, and each material's colours. Exits 2 when tinyobjloader is not installed."""

import json
import sys

try:
    import tinyobjloader
except ImportError:
    print("tinyobjloader is not installed (Debian package python3-tinyobjloader): run scripts/setup")
    sys.exit(2)


def main(path):
    reader = tinyobjloader.ObjReader()
    config = tinyobjloader.ObjReaderConfig()
    config.triangulate = False
    ok = reader.ParseFromFile(path, config)
    attrib = reader.GetAttrib()
    shapes = []
    for shape in reader.GetShapes():
        mesh = shape.mesh
        shapes.append({
            "name": shape.name,
            "corners": [[i.vertex_index, i.normal_index, i.texcoord_index] for i in mesh.indices],
            "faceSizes": list(mesh.num_face_vertices),
            "materialIds": list(mesh.material_ids),
        })
    materials = [{
        "name": m.name,
        "diffuse": list(m.diffuse),
        "specular": list(m.specular),
        "dissolve": m.dissolve,
    } for m in reader.GetMaterials()]
    json.dump({
        "ok": ok,
        "error": reader.Error(),
        "warning": reader.Warning(),
        "vertices": list(attrib.vertices),
        "normals": list(attrib.normals),
        "shapes": shapes,
        "materials": materials,
    }, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
