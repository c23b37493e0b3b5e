"""Small stand-ins for the stem model, named and shaped as the real one: inputs "mix"
[1, 2, 343980] and "mag" [1, 4, 2048, 336], outputs "spec" [1, 4, 4, 2048, 336] and "wav"
[1, 4, 2, 343980]. Written with onnx 1.12 (IR 8, opset 17).

  a  gains on "wav"; on "spec" the input's channels with left and right swapped, times a
     per-bin and a per-frame mask of each source
  b  as a, "wav" one value short
  c  as a after a long chain of matrix products that give "mix" back, to be cancelled while it
     runs
  d  as a, "wav" not a number
  e  as a, "wav" of bytes (uint8)
  f  as a, "wav" of doubles
  g  as a, "mix" taken as doubles

usage: models.py OUTDIR [a b c d e f g]   (writes OUTDIR/<name>/htdemucs.onnx)
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

S, BINS, FRAMES = 343980, 2048, 336

# The masks the reference (ref.py) applies too.
GAIN = np.array([[0.1, 0.2], [0.3, 0.15], [0.25, 0.05], [0.05, 0.4]], dtype=np.float32)


# The element type of "wav" where it is not float.
OUT_TYPE = {"e": TensorProto.UINT8, "f": TensorProto.DOUBLE}


def bin_mask():
    i = np.arange(BINS)
    return np.stack([0.5 + 0.5 * np.cos(2 * np.pi * i * (s + 1) / BINS) for s in range(4)]).astype(np.float32)


def frame_mask():
    f = np.arange(FRAMES)
    return np.stack([0.75 + 0.25 * np.sin(2 * np.pi * f * (s + 1) / FRAMES) for s in range(4)]).astype(np.float32)


def const(name, a):
    return numpy_helper.from_array(np.asarray(a), name)


def build(kind):
    nodes, inits = [], []
    inits += [
        const("gain", GAIN.reshape(1, 4, 2, 1)),
        const("swap", np.array([2, 3, 0, 1], dtype=np.int64)),
        const("ax1", np.array([1], dtype=np.int64)),
        const("bmask", bin_mask().reshape(1, 4, 1, BINS, 1)),
        const("fmask", frame_mask().reshape(1, 4, 1, 1, FRAMES)),
    ]
    src = "mix"
    if kind == "g":
        nodes.append(helper.make_node("Cast", ["mix"], ["mixf"], to=TensorProto.FLOAT))
        src = "mixf"
    if kind == "c":
        # A loop of rows of 120 taken up to 4096 columns and back: the two matrices are a
        # 4096 × 120 block of orthonormal columns and its transpose, so each round gives its input
        # back. One node loads quickly; its rounds take a long while to run.
        rng = np.random.default_rng(7)
        q, _ = np.linalg.qr(rng.standard_normal((4096, 120)))
        inits += [const("up", q.T.astype(np.float32).copy()), const("down", q.astype(np.float32)),
                  const("flat", np.array([5733, 120], dtype=np.int64)),
                  const("back", np.array([1, 2, S], dtype=np.int64)),
                  const("rounds", np.array(int(os.environ.get("QV_ROUNDS", "2000")), dtype=np.int64)),
                  const("go", np.array(True))]
        body = helper.make_graph(
            [helper.make_node("Identity", ["cin"], ["cout"]),
             helper.make_node("MatMul", ["x", "up"], ["u"]),
             helper.make_node("MatMul", ["u", "down"], ["y"])],
            "round",
            [helper.make_tensor_value_info("i", TensorProto.INT64, []),
             helper.make_tensor_value_info("cin", TensorProto.BOOL, []),
             helper.make_tensor_value_info("x", TensorProto.FLOAT, [5733, 120])],
            [helper.make_tensor_value_info("cout", TensorProto.BOOL, []),
             helper.make_tensor_value_info("y", TensorProto.FLOAT, [5733, 120])])
        nodes.append(helper.make_node("Reshape", ["mix", "flat"], ["m0"]))
        nodes.append(helper.make_node("Loop", ["rounds", "go", "m0"], ["m1"], body=body))
        nodes.append(helper.make_node("Reshape", ["m1", "back"], ["mixc"]))
        src = "mixc"
    nodes.append(helper.make_node("Unsqueeze", [src, "ax1"], ["mix1"]))
    wav = "wav"
    if kind in ("b", "d", "e", "f"):
        wav = "wav0"
    nodes.append(helper.make_node("Mul", ["mix1", "gain"], [wav]))
    if kind == "b":
        inits += [const("n", np.array([4 * 2 * S - 1], dtype=np.int64)), const("z", np.array([0], dtype=np.int64)),
                  const("all", np.array([-1], dtype=np.int64))]
        nodes.append(helper.make_node("Reshape", ["wav0", "all"], ["wavf"]))
        nodes.append(helper.make_node("Slice", ["wavf", "z", "n"], ["wav"]))
    if kind == "d":
        inits.append(const("nan", np.array([np.nan], dtype=np.float32)))
        nodes.append(helper.make_node("Mul", ["wav0", "nan"], ["wav"]))
    if kind in ("e", "f"):
        nodes.append(helper.make_node("Cast", ["wav0"], ["wav"], to=OUT_TYPE[kind]))
    nodes.append(helper.make_node("Gather", ["mag", "swap"], ["sw"], axis=1))
    nodes.append(helper.make_node("Unsqueeze", ["sw", "ax1"], ["sw1"]))
    nodes.append(helper.make_node("Mul", ["sw1", "bmask"], ["sb"]))
    nodes.append(helper.make_node("Mul", ["sb", "fmask"], ["spec"]))
    g = helper.make_graph(
        nodes, "stems_" + kind,
        [helper.make_tensor_value_info("mix", TensorProto.DOUBLE if kind == "g" else TensorProto.FLOAT, [1, 2, S]),
         helper.make_tensor_value_info("mag", TensorProto.FLOAT, [1, 4, BINS, FRAMES])],
        [helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 4, 4, BINS, FRAMES]),
         helper.make_tensor_value_info("wav", OUT_TYPE.get(kind, TensorProto.FLOAT),
                                       [4 * 2 * S - 1] if kind == "b" else [1, 4, 2, S])],
        inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def main():
    out = sys.argv[1]
    for kind in sys.argv[2:] or ["a", "b", "c", "d", "e", "f", "g"]:
        d = os.path.join(out, kind)
        os.makedirs(d, exist_ok=True)
        onnx.save(build(kind), os.path.join(d, "htdemucs.onnx"))


if __name__ == "__main__":
    main()
