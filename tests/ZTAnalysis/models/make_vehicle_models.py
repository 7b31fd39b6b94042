#!/usr/bin/python3
"""Writes the small detection models and contract files the vehicle detector tests run.

Our own fixtures, made with onnx.helper from constants (Debian's python3-onnx and
python3-numpy; no trained weights). Each model has the detector's input "tensors"
[1, 3, 384, 384] and the outputs "boxes" [1, N, 4] and "logits" [1, N, 91]. The boxes
are fixed; some logits follow the mean of one colour plane of the input, so a test can
tell whether the picture reached the model in the right plane order:

  query 0: box (0.5, 0.5, 0.2, 0.2), class 3 scored by the mean of the red plane
  query 1: box (0.25, 0.25, 0.1, 0.1), class 6 scored by the mean of the blue plane
  query 2: box (0.95, 0.5, 0.2, 0.2), class 8, logit 2
  query 3: box (0.4, 0.4, 0.3, 0.3), class 1 (a person), logit 5
  query 4: box (0.3, 0.7, 0.2, 0.1), class 3, logit -1.3
  query 5: box (1.5, 1.5, 0.2, 0.2) (outside the picture), class 2, logit 3
  query 6: box (0.7, 0.7, 0.2, 0.2), class 18 (a dog), logit 1
  query 7: box (0.3, 0.3, 0.2, 0.2), class 19 (a horse), logit 2

Every other logit is -10. Variants break one rule of the contract each.

usage: make_vehicle_models.py OUTPUT_DIR
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

QUERIES = 8
CLASSES = 91
BOXES = [
    [0.5, 0.5, 0.2, 0.2],
    [0.25, 0.25, 0.1, 0.1],
    [0.95, 0.5, 0.2, 0.2],
    [0.4, 0.4, 0.3, 0.3],
    [0.3, 0.7, 0.2, 0.1],
    [1.5, 1.5, 0.2, 0.2],
    [0.7, 0.7, 0.2, 0.2],
    [0.3, 0.3, 0.2, 0.2],
]


def base_logits(classes):
    logits = np.full((1, QUERIES, classes), -10.0, dtype=np.float32)
    weights = np.zeros((3, QUERIES * classes), dtype=np.float32)
    if classes > 8:
        weights[0, 0 * classes + 3] = 1.0  # red mean
        weights[2, 1 * classes + 6] = 1.0  # blue mean
        logits[0, 0, 3] = 0.0
        logits[0, 1, 6] = 0.0
        logits[0, 2, 8] = 2.0
        logits[0, 3, 1] = 5.0
        logits[0, 4, 3] = -1.3
        logits[0, 5, 2] = 3.0
    if classes > 19:
        logits[0, 6, 18] = 1.0
        logits[0, 7, 19] = 2.0
    return logits, weights


def model(size=384, classes=CLASSES, box_values=4, box_queries=QUERIES, boxes_type=TensorProto.FLOAT,
          logits_type=TensorProto.FLOAT, boxes_name="boxes", logits_name="logits"):
    logits, weights = base_logits(classes)
    boxes = np.zeros((1, box_queries, box_values), dtype=np.float32)
    for i in range(min(box_queries, QUERIES)):
        boxes[0, i, :4] = BOXES[i]
    init = [
        numpy_helper.from_array(logits, "base"),
        numpy_helper.from_array(weights, "weights"),
        numpy_helper.from_array(np.array([1, QUERIES, classes], dtype=np.int64), "logits_shape"),
        numpy_helper.from_array(boxes, "box_values"),
    ]
    nodes = [
        helper.make_node("ReduceMean", ["tensors"], ["means"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["means", "weights"], ["scores_flat"]),
        helper.make_node("Reshape", ["scores_flat", "logits_shape"], ["scores"]),
        helper.make_node("Add", ["scores", "base"], ["logits32"]),
        helper.make_node("Identity", ["box_values"], ["boxes32"]),
        helper.make_node("Cast", ["boxes32"], [boxes_name], to=boxes_type),
        helper.make_node("Cast", ["logits32"], [logits_name], to=logits_type),
    ]
    graph = helper.make_graph(
        nodes, "vehicle-fixture",
        [helper.make_tensor_value_info("tensors", TensorProto.FLOAT, [1, 3, size, size])],
        [helper.make_tensor_value_info(boxes_name, boxes_type, [1, box_queries, box_values]),
         helper.make_tensor_value_info(logits_name, logits_type, [1, QUERIES, classes])],
        init)
    result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                               producer_name="zentaro-fixtures")
    result.ir_version = 7
    onnx.checker.check_model(result)
    return result


MODELS = {
    "vehicle.onnx": {},
    "vehicle-f16-boxes.onnx": {"boxes_type": TensorProto.FLOAT16},
    "vehicle-f16-logits.onnx": {"logits_type": TensorProto.FLOAT16},
    "vehicle-f16.onnx": {"boxes_type": TensorProto.FLOAT16, "logits_type": TensorProto.FLOAT16},
    "vehicle-8-classes.onnx": {"classes": 8},
    "vehicle-5-values.onnx": {"box_values": 5},
    "vehicle-query-mismatch.onnx": {"box_queries": QUERIES - 1},
    "vehicle-int-logits.onnx": {"logits_type": TensorProto.INT32},
    "vehicle-other-names.onnx": {"boxes_name": "pred_boxes", "logits_name": "pred_logits"},
    "vehicle-640.onnx": {"size": 640},
}

CONTRACTS = {
    "vehicle.json": {"input": "tensors", "shape": [1, 3, 384, 384], "boxes": "boxes", "logits": "logits"},
    "vehicle-other-names.json": {"input": "tensors", "shape": [1, 3, 384, 384], "boxes": "pred_boxes",
                                 "logits": "pred_logits"},
    "vehicle-wrong-input.json": {"input": "images", "shape": [1, 3, 384, 384], "boxes": "boxes",
                                 "logits": "logits"},
    "vehicle-640.json": {"input": "tensors", "shape": [1, 3, 640, 640], "boxes": "boxes", "logits": "logits"},
    "vehicle-no-logits.json": {"input": "tensors", "shape": [1, 3, 384, 384], "boxes": "boxes"},
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, options in MODELS.items():
        onnx.save(model(**options), os.path.join(out, name))
    for name, contract in CONTRACTS.items():
        with open(os.path.join(out, name), "w") as f:
            json.dump(contract, f)
    with open(os.path.join(out, "damaged.onnx"), "wb") as f:
        f.write(onnx.load(os.path.join(out, "vehicle.onnx")).SerializeToString()[:200])


if __name__ == "__main__":
    main()
