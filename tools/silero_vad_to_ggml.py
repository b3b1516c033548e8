#!/usr/bin/env python3
"""Writes whisper.cpp's voice-activity model file from the Silero VAD v5 ONNX graph.

The ONNX file keeps the 16 kHz weights as Constant nodes in the then-branch of its top-level `If`
(taken when sr == 16000), named If_0_then_branch__Inline_0__<name>. whisper.cpp reads a small header
(model type, version, window and context sizes, layer shapes) followed by 15 tensors, each as
n_dims, name length, type (0 = f32, 1 = f16), dimensions in reverse order, name and data. The
convolution weights and the STFT basis are stored as f16, everything else as f32.

Only Python's standard library: the protobuf wire format is read by hand.

    silero_vad_to_ggml.py silero_vad_v5.onnx ggml-silero-v5.1.2.bin
"""

import struct
import sys

PREFIX = "If_0_then_branch__Inline_0__"
VERSION = (5, 1, 2)
FLOAT, FLOAT16 = 1, 10  # ONNX TensorProto data types


def read_varint(data, i):
    value = shift = 0
    while True:
        if i >= len(data):
            raise ValueError("truncated varint")
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def fields(data):
    """Yields (field number, wire type, value) of one protobuf message."""
    i = 0
    while i < len(data):
        key, i = read_varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = read_varint(data, i)
        elif wire == 1:
            value, i = data[i:i + 8], i + 8
        elif wire == 2:
            length, i = read_varint(data, i)
            if i + length > len(data):
                raise ValueError("truncated field")
            value, i = data[i:i + length], i + length
        elif wire == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise ValueError(f"unsupported wire type {wire}")
        yield number, wire, value


def packed_varints(value, wire):
    if wire == 0:
        return [value]
    out, i = [], 0
    while i < len(value):
        v, i = read_varint(value, i)
        out.append(v)
    return out


def tensor_of(message):
    """(dims, float values) of a TensorProto holding 32-bit floats."""
    dims, data_type, raw, floats = [], None, None, b""
    for number, wire, value in fields(message):
        if number == 1:
            dims += packed_varints(value, wire)
        elif number == 2:
            data_type = value
        elif number == 4:
            floats += value  # packed, or one fixed32 at a time
        elif number == 9:
            raw = value
    if data_type != FLOAT:
        raise ValueError(f"tensor of type {data_type}, expected 32-bit floats")
    payload = raw if raw is not None else floats
    count = 1
    for d in dims:
        count *= d
    if len(payload) != 4 * count:
        raise ValueError(f"tensor data of {len(payload)} bytes for shape {dims}")
    return dims, struct.unpack(f"<{count}f", payload)


def constants(graph, found):
    """Collects every Constant node's tensor in a graph and its subgraphs, by output name."""
    for number, _, value in fields(graph):
        if number != 1:
            continue
        op, outputs, attributes = None, [], []
        for n, _, v in fields(value):
            if n == 2:
                outputs.append(v.decode())
            elif n == 4:
                op = v.decode()
            elif n == 5:
                attributes.append(v)
        for attribute in attributes:
            name, tensor, subgraphs = None, None, []
            for n, _, v in fields(attribute):
                if n == 1:
                    name = v.decode()
                elif n == 5:
                    tensor = v
                elif n == 6:
                    subgraphs.append(v)
            if op == "Constant" and name == "value" and tensor is not None and outputs:
                found[outputs[0]] = tensor
            for sub in subgraphs:
                constants(sub, found)
    return found


def model_graph(model):
    for number, _, value in fields(model):
        if number == 7:
            return value
    raise ValueError("no graph in the ONNX model")


# The tensors in the order whisper.cpp reads them (the STFT basis comes last): name, stored as f16.
TENSORS = (
    [(f"encoder.{i}.reparam_conv.{part}", part == "weight") for i in range(4) for part in ("weight", "bias")]
    + [(f"decoder.rnn.{n}", False) for n in ("weight_ih", "weight_hh", "bias_ih", "bias_hh")]
    + [("decoder.decoder.2.weight", True), ("decoder.decoder.2.bias", False)]
)


def convert(onnx_bytes):
    found = constants(model_graph(onnx_bytes), {})
    out = bytearray()
    put = lambda *ints: out.extend(struct.pack(f"<{len(ints)}i", *ints))
    put(0x67676D6C)
    put(len(b"silero-16k"))
    out.extend(b"silero-16k")
    put(*VERSION)
    put(512, 64)  # window and context, in samples
    put(4)  # encoder layers: in, out, kernel
    for cin, cout in ((129, 128), (128, 64), (64, 64), (64, 128)):
        put(cin, cout, 3)
    put(128, 128)  # LSTM input and hidden sizes
    put(128, 1)  # final convolution in and out

    def write(name, dims, values, half):
        encoded = name.encode()
        put(len(dims), len(encoded), 1 if half else 0)
        put(*reversed(dims))
        out.extend(encoded)
        out.extend(struct.pack(f"<{len(values)}{'e' if half else 'f'}", *values))

    def source(name):
        key = PREFIX + name
        if key not in found:
            raise ValueError(f"the ONNX graph has no 16 kHz tensor {name}")
        return tensor_of(found[key])

    for name, half in TENSORS:
        dims, values = source(name)
        squeezed = [d for d in dims if d != 1]  # as torch's squeeze(): [1] becomes a scalar
        write("_model." + name, squeezed, values, half)
    dims, values = source("stft.forward_basis_buffer")
    write("_model.stft.forward_basis_buffer", dims, values, True)
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            model = convert(f.read())
    except (OSError, ValueError, struct.error) as e:
        print(f"silero_vad_to_ggml: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(model)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
