#!/usr/bin/python3
"""Writes the checkpoints under tests/data/pth/ with the framework itself
(Debian's python3-torch), once; the files are committed, so the tests never
need it. Run from the repository root: tests/data/make_pth_torch.py

    torch_small.pth  torch.save of a dict: a transposed float16 tensor, a
                     bfloat16 and a float64 tensor, a 0-dimensional tensor,
                     a nested dict of a parameter and a tensor viewing part
                     of another's storage
    torch_linear.pth torch.save of a Linear(3, 2) layer's state_dict (an
                     OrderedDict with its _metadata), weights 0.5 * (1..6)
"""
import collections
import os

import torch

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pth")
os.makedirs(out, exist_ok=True)

base = torch.arange(1, 7, dtype=torch.float32)
small = {
    "half_t": torch.tensor([[1, 2], [3, 4]], dtype=torch.float16).t(),  # stride (1, 2)
    "bf16": torch.tensor([1.0, -2.0, 0.5], dtype=torch.bfloat16),
    "f64": torch.tensor([1.0, 0.1], dtype=torch.float64),
    "scalar": torch.tensor(42.0),
    "nested": {
        "param": torch.nn.Parameter(torch.tensor([[1.5, -1.5]])),
        "tail": base[3:],  # storage offset 3 into base's storage
    },
    "base": base,
}
torch.save(small, os.path.join(out, "torch_small.pth"))

layer = torch.nn.Linear(3, 2)
with torch.no_grad():
    layer.weight.copy_(0.5 * torch.arange(1, 7, dtype=torch.float32).reshape(2, 3))
    layer.bias.copy_(torch.tensor([-1.0, 1.0]))
torch.save(layer.state_dict(), os.path.join(out, "torch_linear.pth"))
