"""Turns a TensorFlow.js graph model into an ONNX graph (Debian's python3-onnx and numpy).

Only what the bundled detector's graph uses is known: the layout-swapping transposes an
ONNX-to-TensorFlow export puts around every NHWC operation, 2-D convolutions and max
pooling, padding, bias and tensor additions, leaky ReLU, sigmoid, concatenation,
half-pixel bilinear resizing, splits, reshapes and the constant shape arithmetic
behind them. Anything else stops the conversion with NotImplementedError, so a changed
graph can never turn silently into a wrong model.

Each graph tensor is kept as an ONNX tensor plus a permutation (graph value =
transpose(onnx value, perm)); a transpose is then only bookkeeping and the ONNX graph
stays in NCHW throughout. The input size can differ from the one the graph was exported
at: resizes become scale factors and flattening reshapes keep their channel count.
"""
import base64
import json
import os

import numpy as np
from onnx import helper, numpy_helper

NCHW_AS_NHWC = (0, 2, 3, 1)  # an NCHW ONNX tensor seen as the graph's NHWC value

_DTYPES = {"float32": np.float32, "int32": np.int32}


def read_weights(folder, manifest):
    """The constants of the graph, by name, fp16 weights widened to fp32."""
    values = {}
    for group in manifest:
        data = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
        offset = 0
        for w in group["weights"]:
            count = int(np.prod(w["shape"])) if w["shape"] else 1
            quant = w.get("quantization")
            if quant:
                if quant.get("dtype") != "float16" or w["dtype"] != "float32":
                    raise NotImplementedError(f"weight quantisation {quant} of {w['name']}")
                array = np.frombuffer(data, "<f2", count, offset).astype(np.float32)
                offset += 2 * count
            else:
                if w["dtype"] not in _DTYPES:
                    raise NotImplementedError(f"weight type {w['dtype']} of {w['name']}")
                dtype = np.dtype(_DTYPES[w["dtype"]]).newbyteorder("<")
                array = np.frombuffer(data, dtype, count, offset).astype(_DTYPES[w["dtype"]])
                offset += dtype.itemsize * count
            values[w["name"]] = array.reshape(w["shape"])
        if offset != len(data):
            raise ValueError(f"weights file holds {len(data)} bytes, the manifest {offset}")
    return values


def _ints(attr, key):
    return [int(i) for i in attr[key]["list"].get("i", [])]


def _text(attr, key):
    return base64.b64decode(attr[key]["s"]).decode()


def _inverse(perm):
    out = [0] * len(perm)
    for i, p in enumerate(perm):
        out[p] = i
    return tuple(out)


def _split_name(ref):
    name, _, index = ref.partition(":")
    return name, int(index or 0)


class _Builder:
    def __init__(self, constants):
        self.constants = constants  # graph name -> numpy value
        self.values = {}  # (node, output) -> (onnx name, perm, graph shape)
        self.nodes = []
        self.initializers = []
        self.counter = 0

    def fresh(self, hint):
        self.counter += 1
        return f"{hint.replace('/', '_')}_{self.counter}"

    def constant(self, array, hint):
        name = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(np.array(array, copy=True, order="C"), name))
        return name

    def emit(self, op, inputs, hint, outputs=1, **attrs):
        names = [self.fresh(hint) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, names, **attrs))
        return names if outputs > 1 else names[0]

    def layout(self, onnx_name, perm, desired):
        """The ONNX name of the value seen through `desired` (transposing if needed)."""
        # value = transpose(x, perm); we want y with value = transpose(y, desired)
        # so y = transpose(value, inverse(desired)) = transpose(x, perm[inverse(desired)]).
        composed = tuple(perm[i] for i in _inverse(desired))
        if composed == tuple(range(len(perm))):
            return onnx_name
        return self.emit("Transpose", [onnx_name], "transpose", perm=list(composed))


def convert(folder, manifest_name, input_size):
    """(onnx nodes, initializers, inputs, outputs) of the graph at a square input size."""
    model = json.load(open(os.path.join(folder, manifest_name)))
    if model.get("format") != "graph-model":
        raise NotImplementedError(f"model format {model.get('format')}")
    weights = read_weights(folder, model["weightsManifest"])
    graph = model["modelTopology"]["node"]
    signature = model["signature"]
    b = _Builder(weights)
    consumers = {}
    for node in graph:
        for ref in node.get("input", []):
            consumers.setdefault(_split_name(ref), []).append(node["name"])

    def const(ref):
        name, index = _split_name(ref)
        return b.constants.get(name) if index == 0 else None

    def value(ref):
        return b.values[_split_name(ref)]

    pending = list(graph)
    done = set()
    inputs = []
    fused_bias = {}  # conv node name -> (onnx conv node, bias add node name)
    while pending:
        progressed = False
        for node in list(pending):
            refs = node.get("input", [])
            ready = all(_split_name(r)[0] in done or const(r) is not None for r in refs)
            if not ready:
                continue
            pending.remove(node)
            done.add(node["name"])
            progressed = True
            op, name, attr = node["op"], node["name"], node.get("attr", {})
            if op == "Const":
                if name not in b.constants:
                    raise ValueError(f"constant {name} has no weights")
                continue
            args = [const(r) for r in refs]
            if args and all(a is not None for a in args):
                b.constants[name] = _fold(op, args, attr)
                continue
            _convert_node(b, node, refs, args, value, consumers, fused_bias, input_size, inputs)
        if not progressed:
            raise ValueError(f"graph has a cycle or a missing input near {pending[0]['name']}")

    outputs = []
    for key, spec in signature["outputs"].items():
        onnx_name, perm, shape = value(key)
        outputs.append((spec["name"].partition(":")[0], b.layout(onnx_name, perm, tuple(range(len(perm)))), shape))
    return b, inputs, outputs


def _fold(op, args, attr):
    if op == "SparseToDense":
        indices, shape, values, default = args
        dims = [int(s) for s in np.atleast_1d(shape)]
        out = np.full(dims, default, dtype=np.asarray(default).dtype)
        indices = np.asarray(indices).reshape(-1, len(dims))
        values = np.broadcast_to(np.asarray(values), (indices.shape[0],))
        for index, v in zip(indices, values):
            out[tuple(index)] = v
        return out
    if op in ("AddV2", "Add"):
        return np.asarray(args[0]) + np.asarray(args[1])
    if op == "Identity":
        return args[0]
    raise NotImplementedError(f"constant {op}")


def _convert_node(b, node, refs, args, value, consumers, fused_bias, input_size, inputs):
    op, name, attr = node["op"], node["name"], node.get("attr", {})

    def put(onnx_name, perm, shape, index=0):
        b.values[(name, index)] = (onnx_name, tuple(perm), list(shape))

    if op == "Placeholder":
        dims = [int(d["size"]) for d in attr["shape"]["shape"]["dim"]]
        if len(dims) != 4 or dims[:2] != [1, 3] or dims[2] != dims[3]:
            raise NotImplementedError(f"input shape {dims}")
        # Shapes are followed at the export size, which the constants were written for.
        inputs.append((name, [1, 3, input_size, input_size]))
        put(name, (0, 1, 2, 3), dims)
        return
    if op == "Identity":
        b.values[(name, 0)] = value(refs[0])
        return
    if op == "Transpose":
        x, perm, shape = value(refs[0])
        if args[1] is None:
            raise NotImplementedError(f"Transpose {name}: permutation must be a constant")
        p = [int(i) for i in args[1]]
        put(x, [perm[i] for i in p], [shape[i] for i in p])
        return
    if op in ("LeakyRelu", "Sigmoid"):
        x, perm, shape = value(refs[0])
        if op == "LeakyRelu":
            put(b.emit("LeakyRelu", [x], name, alpha=float(attr["alpha"]["f"])), perm, shape)
        else:
            put(b.emit("Sigmoid", [x], name), perm, shape)
        return
    if op in ("Pad", "PadV2"):
        x, perm, shape = value(refs[0])
        paddings = np.asarray(args[1]).reshape(-1, 2)
        pads = [0] * (2 * len(perm))
        for axis, (before, after) in enumerate(paddings):
            pads[perm[axis]] = int(before)
            pads[len(perm) + perm[axis]] = int(after)
        fill = float(args[2]) if op == "PadV2" else 0.0
        fill_name = b.constant(np.array(fill, np.float32), "pad_value")
        out = b.emit("Pad", [x, b.constant(np.array(pads, np.int64), "pads"), fill_name], name)
        put(out, perm, [s + int(p0) + int(p1) for s, (p0, p1) in zip(shape, paddings)])
        return
    if op in ("Conv2D", "MaxPool"):
        if _text(attr, "data_format") != "NHWC" or _text(attr, "padding") != "VALID":
            raise NotImplementedError(f"{op} {name}: only NHWC with explicit padding")
        if any(d != 1 for d in (_ints(attr, "dilations") if "dilations" in attr else [1])):
            raise NotImplementedError(f"{op} {name}: dilation")
        x, perm, shape = value(refs[0])
        n, h, w, c = shape
        strides = _ints(attr, "strides")
        if strides[0] != 1 or strides[3] != 1:
            raise NotImplementedError(f"{op} {name}: strides {strides}")
        x = b.layout(x, perm, NCHW_AS_NHWC)
        if op == "Conv2D":
            kernel = args[1]
            if kernel is None or kernel.ndim != 4:
                raise NotImplementedError(f"Conv2D {name}: filter must be a constant")
            kh, kw, cin, cout = kernel.shape
            if c % cin:
                raise NotImplementedError(f"Conv2D {name}: {c} channels into {cin}")
            onnx_kernel = kernel.transpose(3, 2, 0, 1)
            conv_inputs = [x, b.constant(onnx_kernel.astype(np.float32), name + "_w")]
            out = b.emit("Conv", conv_inputs, name, kernel_shape=[int(kh), int(kw)],
                         strides=strides[1:3], group=c // cin)
            fused_bias[name] = (b.nodes[-1], cout)
        else:
            ksize = _ints(attr, "ksize")
            if ksize[0] != 1 or ksize[3] != 1:
                raise NotImplementedError(f"MaxPool {name}: ksize {ksize}")
            kh, kw, cout = ksize[1], ksize[2], c
            out = b.emit("MaxPool", [x], name, kernel_shape=ksize[1:3], strides=strides[1:3])
        oh = (h - kh) // strides[1] + 1
        ow = (w - kw) // strides[2] + 1
        put(out, NCHW_AS_NHWC, [n, oh, ow, int(cout)])
        return
    if op in ("Add", "AddV2"):
        constant = next((a for a in args if a is not None), None)
        tensors = [r for r, a in zip(refs, args) if a is None]
        if constant is not None:
            x, perm, shape = value(tensors[0])
            bias = np.asarray(constant, np.float32)
            if bias.ndim != 1 or bias.shape[0] != shape[-1]:
                raise NotImplementedError(f"Add {name}: constant of shape {bias.shape}")
            producer = _split_name(tensors[0])[0]
            conv = fused_bias.get(producer)
            if conv is not None and len(consumers.get((producer, 0), [])) == 1 and len(conv[0].input) == 2:
                conv[0].input.append(b.constant(bias, name + "_b"))
                put(x, perm, shape)
                return
            onnx_shape = [1] * len(perm)
            onnx_shape[perm[-1]] = bias.shape[0]
            put(b.emit("Add", [x, b.constant(bias.reshape(onnx_shape), name)], name), perm, shape)
            return
        x, perm, shape = value(tensors[0])
        y, perm_y, shape_y = value(tensors[1])
        if shape != shape_y:
            raise NotImplementedError(f"Add {name}: broadcasting {shape} and {shape_y}")
        put(b.emit("Add", [x, b.layout(y, perm_y, perm)], name), perm, shape)
        return
    if op == "ConcatV2":
        axis = int(args[-1])
        parts = [value(r) for r in refs[:-1]]
        perm = parts[0][1]
        shape = list(parts[0][2])
        axis %= len(shape)
        shape[axis] = sum(p[2][axis] for p in parts)
        names = [b.layout(x, p, perm) for x, p, _ in parts]
        put(b.emit("Concat", names, name, axis=perm[axis]), perm, shape)
        return
    if op == "ResizeBilinear":
        if not attr.get("half_pixel_centers", {}).get("b") or attr.get("align_corners", {}).get("b"):
            raise NotImplementedError(f"ResizeBilinear {name}: only half-pixel centres")
        x, perm, shape = value(refs[0])
        n, h, w, c = shape
        size = [int(s) for s in args[1]]
        # Written at the export size; halving or doubling carries over to any size.
        factor = size[0] / h, size[1] / w
        if any(f not in (0.5, 2.0) for f in factor):
            raise NotImplementedError(f"ResizeBilinear {name}: {h}x{w} to {size}")
        x = b.layout(x, perm, NCHW_AS_NHWC)
        scales = b.constant(np.array([1, 1, factor[0], factor[1]], np.float32), "scales")
        out = b.emit("Resize", [x, "", scales], name, mode="linear",
                     coordinate_transformation_mode="half_pixel")
        put(out, NCHW_AS_NHWC, [n, size[0], size[1], c])
        return
    if op == "SplitV":
        x, perm, shape = value(refs[0])
        sizes = [int(s) for s in args[1]]
        axis = int(args[2]) % len(shape)
        if -1 in sizes or sum(sizes) != shape[axis]:
            raise NotImplementedError(f"SplitV {name}: sizes {sizes} of {shape[axis]}")
        outs = b.emit("Split", [x, b.constant(np.array(sizes, np.int64), "split")], name,
                      outputs=len(sizes), axis=perm[axis])
        for i, size in enumerate(sizes):
            part = list(shape)
            part[axis] = size
            put(outs[i], perm, part, i)
        return
    if op == "Reshape":
        x, perm, shape = value(refs[0])
        target = [int(s) for s in args[1]]
        x = b.layout(x, perm, tuple(range(len(perm))))
        # Only the flattening of the picture's rows and columns into one axis is known
        # (its length follows the input size).
        if len(shape) == 4 and target[:2] == shape[:2] and target[2] in (-1, shape[2] * shape[3]):
            onnx_target = [shape[0], shape[1], -1]
            new_shape = [shape[0], shape[1], shape[2] * shape[3]]
        else:
            raise NotImplementedError(f"Reshape {name}: {shape} to {target}")
        out = b.emit("Reshape", [x, b.constant(np.array(onnx_target, np.int64), "shape")], name)
        put(out, (0, 1, 2), new_shape)
        return
    raise NotImplementedError(f"operation {op} ({name})")


