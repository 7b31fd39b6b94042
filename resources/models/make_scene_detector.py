#!/usr/bin/python3
"""Builds the bundled scene detector from the NanoDet (COCO) TensorFlow.js graph.

The converted net is wrapped to the detector contract the application reads:
  input  "tensors" [1, 3, 384, 384]: planar RGB, red plane first, each plane
         (value / 255 - mean) / std with the ImageNet mean and deviation;
  output "boxes"   [1, K, 4]: centre x, centre y, width, height in 0...1;
  output "logits"  [1, K, 91]: inverse-sigmoid class scores in their COCO category
         columns (person 1, bicycle 2, car 3, ..., cat 17, dog 18), -100 elsewhere.
The net wants BGR planes normalised with the same mean and deviation times 255, which
is the same per-plane arithmetic, so a gather reversing the planes is all the input
needs. Boxes are decoded in the graph (distribution over 11 bins per side, centres at
cell middles) and one class-agnostic non-maximum suppression keeps at most 100 boxes
scoring at least 0.2 that overlap less than 0.6. K is what that suppression keeps plus
one last query that scores nothing: the contract wants at least one query, and a
picture with nothing in it is no error.

The contract also carries the per-kind score maps of scene-calibration.json beside this
script (fitted by scripts/fit-scene-calibration on real pictures), under "calibration".

usage: make_scene_detector.py TFJS_FOLDER OUTPUT_DIR
writes OUTPUT_DIR/scene-detector.onnx and OUTPUT_DIR/scene-detector.json
"""
import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tfjs_graph  # noqa: E402

SIZE = 384
BINS = 11
CLASSES = 80
IOU = 0.6
MIN_SCORE = 0.2
KEEP = 100
UNUSED_LOGIT = -100.0
# Category id of each of the 80 trained classes, in the net's order.
COCO_IDS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
            27, 28, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 46, 47, 48, 49, 50, 51,
            52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 67, 70, 72, 73, 74, 75, 76, 77,
            78, 79, 80, 81, 82, 84, 85, 86, 87, 88, 89, 90]
CONTRACT = {"input": "tensors", "shape": [1, 3, SIZE, SIZE], "boxes": "boxes", "logits": "logits"}
CALIBRATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scene-calibration.json")


def levels(outputs, export_size):
    """(stride, scores, distributions) per pyramid level, finest first."""
    by_count = {}
    for name, onnx_name, shape in outputs:
        if len(shape) != 3 or shape[0] != 1 or shape[2] not in (CLASSES, 4 * BINS):
            raise NotImplementedError(f"net output {name} of shape {shape}")
        by_count.setdefault(shape[1], {})[shape[2]] = onnx_name
    out = []
    for count, pair in by_count.items():
        side = math.isqrt(count)
        if side * side != count or export_size % side or len(pair) != 2:
            raise NotImplementedError(f"net outputs of {count} cells")
        out.append((export_size // side, pair[CLASSES], pair[4 * BINS]))
    out.sort()
    for stride, _, _ in out:
        if SIZE % stride:
            raise NotImplementedError(f"stride {stride} does not divide {SIZE}")
    return out


def cell_centres(strides):
    centres, scale = [], []
    for stride in strides:
        side = SIZE // stride
        ys, xs = np.mgrid[0:side, 0:side]
        centres.append(np.stack([(xs.ravel() + 0.5) * stride, (ys.ravel() + 0.5) * stride], axis=1))
        scale.append(np.full((side * side, 1), stride))
    return (np.concatenate(centres)[None].astype(np.float32),
            np.concatenate(scale)[None].astype(np.float32))


def build(folder):
    b, inputs, outputs = tfjs_graph.convert(folder, "nanodet.json", SIZE)
    if len(inputs) != 1:
        raise NotImplementedError(f"{len(inputs)} net inputs")
    net_input = inputs[0][0]
    export_size = b.values[(net_input, 0)][2][2]
    c = b.constant
    e = b.emit

    # Planar RGB in, the net's BGR order out, under the name the net reads.
    b.nodes.insert(0, helper.make_node("Gather", ["tensors", c(np.array([2, 1, 0], np.int64), "bgr")],
                                       [net_input], axis=1))

    parts = levels(outputs, export_size)
    scores = e("Concat", [p[1] for p in parts], "scores", axis=1)
    dists = e("Concat", [p[2] for p in parts], "distributions", axis=1)
    centres, strides = cell_centres([p[0] for p in parts])

    bins = e("Reshape", [dists, c(np.array([1, -1, 4, BINS], np.int64), "bins_shape")], "bins")
    prob = e("Softmax", [bins], "bin_probability", axis=-1)
    expect = e("MatMul", [prob, c(np.arange(BINS, dtype=np.float32).reshape(BINS, 1), "bin_index")], "sides")
    sides = e("Reshape", [expect, c(np.array([1, -1, 4], np.int64), "sides_shape")], "sides_cells")
    sides = e("Mul", [sides, c(strides, "strides")], "sides_px")
    near = e("Slice", [sides, c(np.array([0], np.int64), "s0"), c(np.array([2], np.int64), "s2"),
                       c(np.array([2], np.int64), "axis")], "left_top")
    far = e("Slice", [sides, c(np.array([2], np.int64), "s2b"), c(np.array([4], np.int64), "s4"),
                      c(np.array([2], np.int64), "axis_b")], "right_bottom")
    centre = c(centres, "centres")
    top_left = e("Sub", [centre, near], "top_left")
    bottom_right = e("Add", [centre, far], "bottom_right")
    corners = e("Concat", [top_left, bottom_right], "corners", axis=2)

    best = e("ReduceMax", [scores], "best", axes=[2], keepdims=0)
    best = e("Unsqueeze", [best, c(np.array([1], np.int64), "class_axis")], "best_per_class")
    chosen = e("NonMaxSuppression", [corners, best, c(np.array([KEEP], np.int64), "keep"),
                                     c(np.array([IOU], np.float32), "iou"),
                                     c(np.array([MIN_SCORE], np.float32), "min_score")], "chosen")
    index = e("Gather", [chosen, c(np.array(2, np.int64), "box_column")], "index", axis=1)

    kept = e("Gather", [corners, index], "kept_corners", axis=1)
    kept_tl = e("Slice", [kept, c(np.array([0], np.int64), "k0"), c(np.array([2], np.int64), "k2"),
                          c(np.array([2], np.int64), "kaxis")], "kept_top_left")
    kept_br = e("Slice", [kept, c(np.array([2], np.int64), "k2b"), c(np.array([4], np.int64), "k4"),
                          c(np.array([2], np.int64), "kaxis_b")], "kept_bottom_right")
    inv = c(np.array(1.0 / SIZE, np.float32), "unit")
    half = c(np.array(0.5 / SIZE, np.float32), "half_unit")
    middle = e("Mul", [e("Add", [kept_tl, kept_br], "sum"), half], "middle")
    extent = e("Mul", [e("Sub", [kept_br, kept_tl], "diff"), inv], "extent")
    found_boxes = e("Concat", [middle, extent], "found_boxes", axis=2)
    b.nodes.append(helper.make_node("Concat", [found_boxes, c(np.zeros((1, 1, 4), np.float32), "no_box")],
                                    ["boxes"], axis=1))

    p = e("Gather", [scores, index], "kept_scores", axis=1)
    p = e("Clip", [p, c(np.array(1e-7, np.float32), "lo"), c(np.array(1 - 1e-7, np.float32), "hi")], "clipped")
    logit = e("Sub", [e("Log", [p], "log_p"), e("Log", [e("Sub", [c(np.array(1, np.float32), "one"), p], "q")],
                                                 "log_q")], "logit")
    padded = e("Pad", [logit, c(np.array([0, 0, 0, 0, 0, 1], np.int64), "unused_pad"),
                       c(np.array(UNUSED_LOGIT, np.float32), "unused")], "with_unused")
    columns = np.full(91, CLASSES, np.int64)
    for k, category in enumerate(COCO_IDS):
        columns[category] = k
    found_logits = e("Gather", [padded, c(columns, "columns")], "found_logits", axis=2)
    b.nodes.append(helper.make_node("Concat", [found_logits, c(np.full((1, 1, 91), UNUSED_LOGIT, np.float32),
                                                                 "no_logits")], ["logits"], axis=1))

    graph = helper.make_graph(
        b.nodes, "scene-detector",
        [helper.make_tensor_value_info("tensors", TensorProto.FLOAT, [1, 3, SIZE, SIZE])],
        [helper.make_tensor_value_info("boxes", TensorProto.FLOAT, [1, "K", 4]),
         helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "K", 91])],
        b.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="zentaro make_scene_detector")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    return model


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    folder, out = argv[1], argv[2]
    model = build(folder)
    os.makedirs(out, exist_ok=True)
    onnx.save(model, os.path.join(out, "scene-detector.onnx"))
    contract = dict(CONTRACT)
    with open(CALIBRATION) as f:
        contract["calibration"] = json.load(f)["calibration"]
    with open(os.path.join(out, "scene-detector.json"), "w") as f:
        json.dump(contract, f)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv)
