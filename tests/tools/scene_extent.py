"""Prints what a viewer would show of a written scene, as JSON: for glTF and GLB the number of nodes, of
nodes that draw a mesh and of meshes, and the box around everything drawn in world coordinates (each
mesh's position bounds placed by its node's transforms from the scene's roots down); for OBJ the number
of vertices and the box around them (OBJ coordinates are world coordinates).

Usage: python3 scene_extent.py FILE"""

import json
import struct
import sys


def _multiply(a, b):
    """Product of two column-major 4x4 matrices."""
    return [sum(a[k * 4 + row] * b[col * 4 + k] for k in range(4)) for col in range(4) for row in range(4)]


def _local_matrix(node):
    if "matrix" in node:
        return list(node["matrix"])
    tx, ty, tz = node.get("translation", [0.0, 0.0, 0.0])
    x, y, z, w = node.get("rotation", [0.0, 0.0, 0.0, 1.0])
    sx, sy, sz = node.get("scale", [1.0, 1.0, 1.0])
    rotation = [1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)]
    return [rotation[0] * sx, rotation[1] * sx, rotation[2] * sx, 0.0,
            rotation[3] * sy, rotation[4] * sy, rotation[5] * sy, 0.0,
            rotation[6] * sz, rotation[7] * sz, rotation[8] * sz, 0.0,
            tx, ty, tz, 1.0]


def _gltf_document(path):
    data = open(path, "rb").read()
    if data[:4] != b"glTF":
        return json.loads(data)
    length, kind = struct.unpack_from("<II", data, 12)
    assert kind == 0x4E4F534A, "the first GLB chunk is not JSON"
    return json.loads(data[20:20 + length])


def _grow(box, point):
    for axis in range(3):
        box[0][axis] = min(box[0][axis], point[axis])
        box[1][axis] = max(box[1][axis], point[axis])


def gltf_summary(path):
    document = _gltf_document(path)
    nodes = document.get("nodes", [])
    meshes = document.get("meshes", [])
    accessors = document.get("accessors", [])
    box = [[float("inf")] * 3, [float("-inf")] * 3]
    drawn = 0
    identity = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    roots = [root for scene in document.get("scenes", []) for root in scene.get("nodes", [])]
    stack = [(root, identity) for root in roots]
    while stack:
        index, parent = stack.pop()
        node = nodes[index]
        world = _multiply(parent, _local_matrix(node))
        if "mesh" in node:
            drawn += 1
            for primitive in meshes[node["mesh"]]["primitives"]:
                accessor = accessors[primitive["attributes"]["POSITION"]]
                low, high = accessor["min"], accessor["max"]
                for corner in range(8):
                    p = [high[a] if corner >> a & 1 else low[a] for a in range(3)]
                    _grow(box, [sum(world[k * 4 + row] * (p + [1.0])[k] for k in range(4)) for row in range(3)])
        stack.extend((child, world) for child in node.get("children", []))
    return {"nodes": len(nodes), "drawn_nodes": drawn, "meshes": len(meshes), "min": box[0], "max": box[1]}


def obj_summary(path):
    box = [[float("inf")] * 3, [float("-inf")] * 3]
    count = 0
    with open(path) as lines:
        for line in lines:
            if line.startswith("v "):
                count += 1
                _grow(box, [float(word) for word in line.split()[1:4]])
    return {"vertices": count, "min": box[0], "max": box[1]}


if __name__ == "__main__":
    file = sys.argv[1]
    summary = obj_summary(file) if file.lower().endswith(".obj") else gltf_summary(file)
    json.dump(summary, sys.stdout)
    print()
