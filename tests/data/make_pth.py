#!/usr/bin/env python3
"""Writes checkpoint files for the checkpoint reader's tests with Python's own
pickle and zipfile (standard library only): stand-in `torch` and
`torch._utils` modules sit in sys.modules so that the pickler names their
globals as the framework does, and a persistent_id turns each storage into
("storage", type, key, location, element count), its bytes going to
"<dir>/data/<key>" beside "<dir>/data.pkl".

    make_pth.py CASE PROTOCOL OUT

CASE is one of the names in CASES below; PROTOCOL is the pickle protocol.
"""
import collections
import pickle
import struct
import sys
import types
import zipfile

torch = types.ModuleType("torch")
torch_utils = types.ModuleType("torch._utils")
torch._utils = torch_utils
sys.modules["torch"] = torch
sys.modules["torch._utils"] = torch_utils


def _storage_class(name, fmt, size):
    cls = type(name, (), {"fmt": fmt, "size": size})
    cls.__module__ = "torch"
    setattr(torch, name, cls)
    return cls


FloatStorage = _storage_class("FloatStorage", "<f", 4)
HalfStorage = _storage_class("HalfStorage", "<e", 2)
BFloat16Storage = _storage_class("BFloat16Storage", None, 2)
DoubleStorage = _storage_class("DoubleStorage", "<d", 8)
LongStorage = _storage_class("LongStorage", "<q", 8)


def _rebuild_tensor_v2(*args):
    raise RuntimeError("only pickled here, never loaded")


def _rebuild_parameter(*args):
    raise RuntimeError("only pickled here, never loaded")


for f in (_rebuild_tensor_v2, _rebuild_parameter):
    f.__module__ = "torch._utils"
    f.__qualname__ = f.__name__
    setattr(torch_utils, f.__name__, f)


class Storage:
    """Raw elements of one type; key is given when the archive is written."""

    def __init__(self, cls, values=None, raw=None):
        self.cls = cls
        if raw is not None:
            self.data = raw
            self.count = len(raw) // cls.size
        else:
            if cls is BFloat16Storage:
                self.data = b"".join(struct.pack("<f", v)[2:] for v in values)
            else:
                self.data = b"".join(struct.pack(cls.fmt, v) for v in values)
            self.count = len(values)
        self.key = None
        self.declared = None  # element count to declare, when not the true one


class Tensor:
    def __init__(self, storage, size, stride=None, offset=0):
        if stride is None:
            stride, step = [], 1
            for n in reversed(size):
                stride.insert(0, step)
                step *= n
        self.storage, self.size, self.stride, self.offset = storage, tuple(size), tuple(stride), offset

    def __reduce_ex__(self, protocol):
        return (_rebuild_tensor_v2,
                (self.storage, self.offset, self.size, self.stride, False, collections.OrderedDict()))


class Parameter:
    def __init__(self, tensor):
        self.tensor = tensor

    def __reduce_ex__(self, protocol):
        return (_rebuild_parameter, (self.tensor, True, collections.OrderedDict()))


class CheckpointPickler(pickle.Pickler):
    def __init__(self, f, protocol, storages):
        super().__init__(f, protocol=protocol)
        self.storages = storages

    def persistent_id(self, obj):
        if not isinstance(obj, Storage):
            return None
        if obj.key is None:
            obj.key = str(len(self.storages))
            self.storages.append(obj)
        count = obj.count if obj.declared is None else obj.declared
        return ("storage", obj.cls, obj.key, "cpu", count)


def write(path, obj, protocol, archive="archive", compress=zipfile.ZIP_STORED, pkl_pad=0):
    import io
    buf = io.BytesIO()
    storages = []
    CheckpointPickler(buf, protocol, storages).dump(obj)
    pkl = buf.getvalue()
    with zipfile.ZipFile(path, "w", compression=compress) as z:
        prefix = archive + "/" if archive else ""
        z.writestr(prefix + "data.pkl", pkl + b"\0" * pkl_pad)
        for s in storages:
            z.writestr(prefix + "data/" + s.key, s.data)
        z.writestr(prefix + "version", "3\n")


def half_bits(bits):
    return Storage(HalfStorage, raw=b"".join(struct.pack("<H", b) for b in bits))


def case_plain():
    return collections.OrderedDict([
        ("weight", Tensor(Storage(FloatStorage, [1, 2, 3, 4, 5, 6]), [2, 3])),
        ("bias", Tensor(Storage(FloatStorage, [0.5, -0.5, 0.25]), [3])),
    ])


def case_nested():
    return {
        "layer1": {"0": {"weight": Parameter(Tensor(Storage(FloatStorage, [1, 2, 3, 4]), [2, 2])),
                         "bias": Tensor(Storage(DoubleStorage, [7, 8]), [2])}},
        "step": 12,
        "note": "not a tensor",
        "history": [1.5, 2.5],
        3: Tensor(Storage(FloatStorage, [9]), []),  # a key that is not a string: skipped
    }


def case_dtypes():
    shared = Storage(FloatStorage, [10, 11, 12, 13, 14, 15])
    return collections.OrderedDict([
        # size (2,2), stride (1,2) over 1,2,3,4: a transposed view
        ("half_t", Tensor(Storage(HalfStorage, [1, 2, 3, 4]), [2, 2], [1, 2])),
        ("half_bits", Tensor(half_bits([0x3C00, 0x0001, 0x7C00, 0x7E00, 0xC000, 0x8000]), [6])),
        ("bf16", Tensor(Storage(BFloat16Storage, [1.0, -2.0, 0.5]), [3])),
        ("f64", Tensor(Storage(DoubleStorage, [1.0, 0.1]), [2])),
        ("scalar", Tensor(Storage(FloatStorage, [42.0]), [])),
        ("empty", Tensor(Storage(FloatStorage, []), [0, 3])),
        ("offset", Tensor(shared, [2], [1], offset=3)),
        ("view", Tensor(shared, [3, 2])),
    ])


def case_long():
    return {"ok": Tensor(Storage(FloatStorage, [1]), [1]),
            "ids": Tensor(Storage(LongStorage, [1, 2]), [2])}


def case_short():
    s = Storage(FloatStorage, [1, 2, 3])
    s.declared = 4
    return {"w": Tensor(s, [3])}


def case_big():
    # 64 MiB of float16 storage: 32 Mi elements, for the benchmark
    n = 32 << 20
    return {"big": Tensor(Storage(HalfStorage, raw=bytes(range(256)) * (2 * n // 256)), [n // 1024, 1024])}


CASES = {
    "plain": (case_plain, {}),
    "nested": (case_nested, {}),
    "dtypes": (case_dtypes, {}),
    "long": (case_long, {}),
    "short": (case_short, {}),
    "flat": (case_plain, {"archive": ""}),
    "longdir": (case_plain, {"archive": "d" * 3000}),
    "deflated": (case_dtypes, {"compress": zipfile.ZIP_DEFLATED}),
    "huge_pickle": (case_plain, {"compress": zipfile.ZIP_DEFLATED, "pkl_pad": 65 << 20}),
    "big": (case_big, {}),
}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.exit("usage: make_pth.py {%s} PROTOCOL OUT" % ",".join(CASES))
    make, options = CASES[sys.argv[1]]
    write(sys.argv[3], make(), int(sys.argv[2]), **options)
