"""Writes a tiny whisper model in ggml's file format, with random weights.

The real recognition model cannot be had here; this one is small enough to
make in a moment and still lets the real whisper-server load it and answer
"/inference" (with meaningless text). Its vocabulary holds the 256
single-byte tokens, so any prompt can be tokenised; the server adds the
special and remaining tokens itself.
Usage: make_tiny_model.py OUTPUT
"""
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C  # "ggml"
N_VOCAB = 51865  # multilingual, so "-l auto" can detect a language
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
STATE = 64
HEADS = 1
LAYERS = 1
N_MELS = 80
N_FFT = 201
F32 = 0
F16 = 1  # the file's type: matrices and convolution kernels in half precision


def block_tensors(prefix, cross):
    """(name, shape) of one transformer block, shapes in ggml order (fastest first)."""
    out = []
    attentions = ["attn", "cross_attn"] if cross else ["attn"]
    for attention in attentions:
        out += [
            (f"{prefix}.{attention}_ln.weight", (STATE,)),
            (f"{prefix}.{attention}_ln.bias", (STATE,)),
            (f"{prefix}.{attention}.query.weight", (STATE, STATE)),
            (f"{prefix}.{attention}.query.bias", (STATE,)),
            (f"{prefix}.{attention}.key.weight", (STATE, STATE)),
            (f"{prefix}.{attention}.value.weight", (STATE, STATE)),
            (f"{prefix}.{attention}.value.bias", (STATE,)),
            (f"{prefix}.{attention}.out.weight", (STATE, STATE)),
            (f"{prefix}.{attention}.out.bias", (STATE,)),
        ]
    out += [
        (f"{prefix}.mlp_ln.weight", (STATE,)),
        (f"{prefix}.mlp_ln.bias", (STATE,)),
        (f"{prefix}.mlp.0.weight", (STATE, 4 * STATE)),
        (f"{prefix}.mlp.0.bias", (4 * STATE,)),
        (f"{prefix}.mlp.2.weight", (4 * STATE, STATE)),
        (f"{prefix}.mlp.2.bias", (STATE,)),
    ]
    return out


def tensors():
    out = [
        ("encoder.positional_embedding", (STATE, N_AUDIO_CTX)),
        ("encoder.conv1.weight", (3, N_MELS, STATE)),
        ("encoder.conv1.bias", (1, STATE)),
        ("encoder.conv2.weight", (3, STATE, STATE)),
        ("encoder.conv2.bias", (1, STATE)),
        ("encoder.ln_post.weight", (STATE,)),
        ("encoder.ln_post.bias", (STATE,)),
    ]
    for layer in range(LAYERS):
        out += block_tensors(f"encoder.blocks.{layer}", cross=False)
    out += [
        ("decoder.positional_embedding", (STATE, N_TEXT_CTX)),
        ("decoder.token_embedding.weight", (STATE, N_VOCAB)),
        ("decoder.ln.weight", (STATE,)),
        ("decoder.ln.bias", (STATE,)),
    ]
    for layer in range(LAYERS):
        out += block_tensors(f"decoder.blocks.{layer}", cross=True)
    return out


EOT = 50257  # end of text in a multilingual vocabulary
FIRST = ord("a")


def decoder_values(rng):
    """Weights that make every reply short: the last layer norm gives one fixed
    vector, so the same tokens win at every step. End of text wins, but it
    cannot come first, so each reply is "a"."""
    direction = rng.normal(0.0, 1.0, STATE)
    embedding = rng.normal(0.0, 0.02, (N_VOCAB, STATE))
    embedding[EOT] = direction * 0.2
    embedding[FIRST] = direction * 0.1
    return {
        "decoder.ln.weight": np.zeros(STATE),
        "decoder.ln.bias": direction,
        "decoder.token_embedding.weight": embedding.reshape(-1),
    }


def write(path, seed=7):
    rng = np.random.default_rng(seed)
    fixed = decoder_values(rng)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", MAGIC))
        f.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, STATE, HEADS, LAYERS, N_TEXT_CTX, STATE, HEADS, LAYERS,
                            N_MELS, F16))
        f.write(struct.pack("<2i", N_MELS, N_FFT))
        rng.uniform(0.0, 0.01, N_MELS * N_FFT).astype("<f4").tofile(f)
        f.write(struct.pack("<i", 256))
        for byte in range(256):
            f.write(struct.pack("<I", 1) + bytes([byte]))
        for name, shape in tensors():
            encoded = name.encode()
            half = name.endswith(".weight") and len(shape) >= 2
            f.write(struct.pack("<3i", len(shape), len(encoded), F16 if half else F32))
            f.write(struct.pack(f"<{len(shape)}i", *shape))
            f.write(encoded)
            count = int(np.prod(shape))
            if name in fixed:
                values = fixed[name]
            elif name.endswith("ln.weight"):
                values = np.ones(count)
            else:
                values = rng.normal(0.0, 0.02, count)
            values.astype("<f2" if half else "<f4").tofile(f)


if __name__ == "__main__":
    write(sys.argv[1])
