#!/usr/bin/python3
"""Builds an ONNX graph of the sentence encoder's layers from a safetensors weights file, for
the encoder benchmark's reference run. Usage: make_graph.py WEIGHTS.safetensors OUT.onnx"""
import json
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN, HEADS, LAYERS, INTER = 384, 12, 12, 1536


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + n])
    base = 8 + n
    out = {}
    for name, t in header.items():
        if name == "__metadata__":
            continue
        start, end = t["data_offsets"]
        out[name] = np.frombuffer(data[base + start : base + end], dtype="<f4").reshape(t["shape"])
    return out


def main(src, dst):
    w = read_safetensors(src)
    inits, nodes = [], []
    counter = [0]

    def const(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def node(op, inputs, **attrs):
        counter[0] += 1
        out = f"t{counter[0]}"
        nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def linear(x, prefix):
        wt = const(prefix + ".wT", w[prefix + ".weight"].T.copy())
        b = const(prefix + ".b", w[prefix + ".bias"])
        return node("Add", [node("MatMul", [x, wt]), b])

    def norm(x, prefix):
        g = const(prefix + ".g", w[prefix + ".weight"])
        b = const(prefix + ".b", w[prefix + ".bias"])
        return node("LayerNormalization", [x, g, b], axis=-1, epsilon=1e-12)

    word = const("word", w["embeddings.word_embeddings.weight"])
    pos = const("pos", w["embeddings.position_embeddings.weight"])
    tok = const("tok", w["embeddings.token_type_embeddings.weight"][0])
    n = node("Shape", ["ids"])
    positions = node("Range", [const("zero", np.array(0, np.int64)), node("Squeeze", [n]),
                               const("one", np.array(1, np.int64))])
    h = node("Add", [node("Add", [node("Gather", [word, "ids"]), node("Gather", [pos, positions])]), tok])
    h = norm(h, "embeddings.LayerNorm")
    split = const("split", np.array([-1, HEADS, HIDDEN // HEADS], np.int64))
    merge = const("merge", np.array([-1, HIDDEN], np.int64))
    scale = const("scale", np.array(1.0 / np.sqrt(HIDDEN // HEADS), np.float32))
    half, sqrt2, onef = (const("half", np.array(0.5, np.float32)),
                         const("sqrt2", np.array(np.sqrt(2.0), np.float32)),
                         const("onef", np.array(1.0, np.float32)))
    for i in range(LAYERS):
        p = f"encoder.layer.{i}"
        q = node("Transpose", [node("Reshape", [linear(h, p + ".attention.self.query"), split])], perm=[1, 0, 2])
        k = node("Transpose", [node("Reshape", [linear(h, p + ".attention.self.key"), split])], perm=[1, 2, 0])
        v = node("Transpose", [node("Reshape", [linear(h, p + ".attention.self.value"), split])], perm=[1, 0, 2])
        probs = node("Softmax", [node("Mul", [node("MatMul", [q, k]), scale])], axis=-1)
        ctx = node("Reshape", [node("Transpose", [node("MatMul", [probs, v])], perm=[1, 0, 2]), merge])
        a = norm(node("Add", [linear(ctx, p + ".attention.output.dense"), h]), p + ".attention.output.LayerNorm")
        x = linear(a, p + ".intermediate.dense")
        gelu = node("Mul", [node("Mul", [x, half]), node("Add", [onef, node("Erf", [node("Div", [x, sqrt2])])])])
        h = norm(node("Add", [linear(gelu, p + ".output.dense"), a]), p + ".output.LayerNorm")
    first = node("Gather", [h, const("first", np.array(0, np.int64))], axis=0)
    nodes.append(helper.make_node("Identity", [first], ["cls"]))
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("ids", TensorProto.INT64, ["n"])],
        [helper.make_tensor_value_info("cls", TensorProto.FLOAT, [HIDDEN])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.save(model, dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
