#!/usr/bin/env python3
"""Independent reference of the grid fluid's step, for tests/media.

Reads from standard input one line "numX numY numIters density gravity dt
overRelaxation steps", then the lines u, v, s, m (numX * numY numbers each,
index i * numY + j), runs `steps` steps (integrate, pressure solve with the
pressure zeroed first, extrapolate, advect velocity, advect smoke) and writes
the lines u, v, p, m with 17 significant digits. Written from the model's
description with numpy arrays indexed [i, j], not from the C++ code.
"""
import sys

import numpy as np

H = 0.01
NEG, POS = -1e-5, 1e-5


def zero(x):
    return NEG < x < POS


def sample(f, nx, ny, x, y, dx, dy):
    x = min(max(x, H), nx * H) - dx
    y = min(max(y, H), ny * H) - dy
    x0 = min(int(np.floor(x / H)), nx - 1)
    tx = (x - x0 * H) / H
    x1 = min(x0 + 1, nx - 1)
    y0 = min(int(np.floor(y / H)), ny - 1)
    ty = (y - y0 * H) / H
    y1 = min(y0 + 1, ny - 1)
    return ((1 - tx) * (1 - ty) * f[x0, y0] + tx * (1 - ty) * f[x1, y0] + tx * ty * f[x1, y1]
            + (1 - tx) * ty * f[x0, y1])


def step(st, nx, ny, iters, density, gravity, dt, omega):
    u, v, s, m = st["u"], st["v"], st["s"], st["m"]
    half = H / 2
    for i in range(1, nx):
        for j in range(1, ny - 1):
            if not zero(s[i, j]) and not zero(s[i, j - 1]):
                v[i, j] += gravity * dt
    p = np.zeros((nx, ny))
    cp = density * H / dt
    for _ in range(iters):
        for i in range(1, nx - 1):
            for j in range(1, ny - 1):
                if zero(s[i, j]):
                    continue
                s0, s1, s2, s3 = s[i - 1, j], s[i + 1, j], s[i, j - 1], s[i, j + 1]
                tot = s0 + s1 + s2 + s3
                if zero(tot):
                    continue
                d = u[i + 1, j] - u[i, j] + v[i, j + 1] - v[i, j]
                q = -d / tot * omega
                p[i, j] += cp * q
                u[i, j] -= s0 * q
                u[i + 1, j] += s1 * q
                v[i, j] -= s2 * q
                v[i, j + 1] += s3 * q
    u[:, 0] = u[:, 1]
    u[:, ny - 1] = u[:, ny - 2]
    v[0, :] = v[1, :]
    v[nx - 1, :] = v[nx - 2, :]

    def avg_u(i, j):
        return 0.0 if j == 0 else (u[i, j - 1] + u[i, j] + u[i + 1, j - 1] + u[i + 1, j]) / 4

    def avg_v(i, j):
        return 0.0 if i == 0 else (v[i - 1, j] + v[i, j] + v[i - 1, j + 1] + v[i, j + 1]) / 4

    nu, nv = u.copy(), v.copy()
    for i in range(1, nx):
        for j in range(1, ny):
            if zero(s[i, j]):
                continue
            if not zero(s[i - 1, j]) and j < ny - 1:
                x = i * H - dt * u[i, j]
                y = j * H + half - dt * avg_v(i, j)
                nu[i, j] = sample(u, nx, ny, x, y, 0.0, half)
            if not zero(s[i, j - 1]) and i < nx - 1:
                x = i * H + half - dt * avg_u(i, j)
                y = j * H - dt * v[i, j]
                nv[i, j] = sample(v, nx, ny, x, y, half, 0.0)
    u, v = nu, nv
    nm = m.copy()
    for i in range(1, nx - 1):
        for j in range(1, ny - 1):
            if zero(s[i, j]):
                continue
            uc = (u[i, j] + u[i + 1, j]) / 2
            vc = (v[i, j] + v[i, j + 1]) / 2
            nm[i, j] = sample(m, nx, ny, i * H + half - dt * uc, j * H + half - dt * vc, half, half)
    st.update(u=u, v=v, p=p, m=nm)


def main():
    lines = sys.stdin.read().split("\n")
    head = lines[0].split()
    nx, ny, iters = int(head[0]), int(head[1]), int(head[2])
    density, gravity, dt, omega = (float(x) for x in head[3:7])
    steps = int(head[7])
    st = {}
    for name, line in zip(("u", "v", "s", "m"), lines[1:5]):
        st[name] = np.array([float(x) for x in line.split()]).reshape(nx, ny)
    st["p"] = np.zeros((nx, ny))
    for _ in range(steps):
        step(st, nx, ny, iters, density, gravity, dt, omega)
    for name in ("u", "v", "p", "m"):
        print(" ".join("%.17g" % x for x in st[name].reshape(-1)))


if __name__ == "__main__":
    main()
