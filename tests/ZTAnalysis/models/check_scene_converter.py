#!/usr/bin/python3
"""Checks the TensorFlow.js graph converter on tiny graphs written here.

A graph it knows becomes a clean NCHW ONNX graph (layout transposes gone, the bias
folded into the convolution); anything it does not know, or weights that do not match
their manifest, stop the conversion instead of giving a wrong model.

usage: check_scene_converter.py CONVERTER_FOLDER
"""
import base64
import json
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import numpy as np  # noqa: E402
import tfjs_graph  # noqa: E402


def text(s):
    return {"s": base64.b64encode(s.encode()).decode()}


def ints(*values):
    return {"list": {"i": [str(v) for v in values]}}


def write(folder, nodes, weights, truncate=0):
    manifest = [{"name": n, "shape": list(a.shape), "dtype": "int32" if a.dtype.kind == "i" else "float32"}
                for n, a in weights]
    data = b"".join(a.astype("<i4" if a.dtype.kind == "i" else "<f4").tobytes() for _, a in weights)
    with open(os.path.join(folder, "w.bin"), "wb") as f:
        f.write(data[:len(data) - truncate])
    model = {"format": "graph-model", "modelTopology": {"node": nodes},
             "weightsManifest": [{"paths": ["w.bin"], "weights": manifest}],
             "signature": {"outputs": {"out:0": {"name": "out:0"}}}}
    with open(os.path.join(folder, "g.json"), "w") as f:
        json.dump(model, f)


def small_graph(activation="LeakyRelu"):
    nodes = [
        {"name": "in", "op": "Placeholder", "attr": {"shape": {"shape": {"dim": [{"size": "1"}, {"size": "3"},
                                                                                {"size": "8"}, {"size": "8"}]}}}},
        {"name": "to_nhwc", "op": "Const"}, {"name": "to_nchw", "op": "Const"},
        {"name": "k", "op": "Const"}, {"name": "bias", "op": "Const"},
        {"name": "t1", "op": "Transpose", "input": ["in", "to_nhwc"]},
        {"name": "conv", "op": "Conv2D", "input": ["t1", "k"],
         "attr": {"data_format": text("NHWC"), "padding": text("VALID"), "strides": ints(1, 1, 1, 1),
                  "dilations": ints(1, 1, 1, 1)}},
        {"name": "add", "op": "Add", "input": ["conv", "bias"]},
        {"name": "t2", "op": "Transpose", "input": ["add", "to_nchw"]},
        {"name": "act", "op": activation, "input": ["t2"], "attr": {"alpha": {"f": 0.1}}},
        {"name": "out", "op": "Identity", "input": ["act"]},
    ]
    weights = [("to_nhwc", np.array([0, 2, 3, 1], np.int32)), ("to_nchw", np.array([0, 3, 1, 2], np.int32)),
               ("k", np.ones((3, 3, 3, 4), np.float32)), ("bias", np.arange(4, dtype=np.float32))]
    return nodes, weights


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        write(folder, *small_graph())
        b, inputs, outputs = tfjs_graph.convert(folder, "g.json", 16)
        ops = [n.op_type for n in b.nodes]
        if ops != ["Conv", "LeakyRelu"]:
            failures.append(f"known graph: operations {ops}")
        if len(b.nodes[0].input) != 3:
            failures.append("known graph: the bias is not in the convolution")
        if inputs != [("in", [1, 3, 16, 16])] or outputs[0][2] != [1, 4, 6, 6]:
            failures.append(f"known graph: inputs {inputs}, output shape {outputs[0][2]}")

        cases = [("an unknown operation", small_graph("Relu6"), 0, NotImplementedError),
                 ("weights shorter than their manifest", small_graph(), 4, ValueError)]
        for what, (nodes, weights), truncate, error in cases:
            write(folder, nodes, weights, truncate)
            try:
                tfjs_graph.convert(folder, "g.json", 16)
                failures.append(f"{what}: converted")
            except error:
                pass
            except Exception as e:  # noqa: BLE001
                failures.append(f"{what}: {type(e).__name__} {e}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
