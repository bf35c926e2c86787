"""The sample world's pictures as pixel functions, for tools/gen_sample_world.py:
the ground textures, the wolf, the merchant and the guard, the trees, rocks,
door and chest. Each returns an RGBA tuple for one pixel; the generator
writes them out. Standard library only."""
import math

# direction steps 0 n .. 7 nw, as screen offsets of the facing mark
FACE = [(0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1)]


# Each terrain's texture: waves (amplitude, m, n, phase) over the tile
# lattice's own coordinates u = x/64 + y/32 and v = x/64 - y/32; integer m
# and n make every wave repeat under the lattice steps (32, 16) and
# (-32, 16), so a tile meets its neighbours without a seam. The amplitudes
# add up to 2 %: a soft texture, no outline, no checker. The picture is the
# client's 66 x 34 tile cell, the diamond in its middle with its overhang.
TEXTURES = {
    "grass": [(0.008, 3, 1, 0.3), (0.006, 1, 4, 1.1), (0.004, 7, 5, 2.0), (0.002, 11, 9, 0.7)],
    "dirt": [(0.008, 2, 3, 0.9), (0.007, 5, 1, 2.4), (0.005, 9, 7, 1.3)],
    "stone": [(0.010, 1, 2, 0.2), (0.006, 4, 3, 1.7), (0.004, 8, 6, 2.9)],
    "water": [(0.010, 2, 2, 0.0), (0.006, 3, 1, 1.0), (0.004, 1, 5, 2.0)],
    "sand": [(0.010, 6, 0, 0.4), (0.006, 2, 5, 1.9), (0.004, 7, 3, 0.8)],
}
WATER_FRAMES, WATER_FRAME_MS = 4, 250
TILE_SLOT_W, TILE_SLOT_H = 66, 34  # the client's tile picture and animated frame cell


def textured_tile_rows(rgb, waves, phase):
    """The diamond's pixels as rows of RGBA tuples (TILE_SLOT_W x
    TILE_SLOT_H), the waves moved on by phase (a share of their period)."""
    out = []
    w, h = TILE_SLOT_W, TILE_SLOT_H
    for y in range(h):
        row = []
        for x in range(w):
            dx = abs(x + 0.5 - w / 2) / (w / 2)
            dy = abs(y + 0.5 - h / 2) / (h / 2)
            # One pixel past the diamond: neighbours overlap a little, so a
            # zoomed, filtered or multisampled draw shows no background
            # along the seams.
            if dx + dy > 1.0 + 1.0 / 16:
                row.append((0, 0, 0, 0))
                continue
            u = x / 64.0 + y / 32.0
            v = x / 64.0 - y / 32.0
            shade = 1.0 + sum(a * math.sin(2 * math.pi * (m * u + n * v + phase) + ph) for a, m, n, ph in waves)
            row.append(tuple(min(255, int(round(c * shade))) for c in rgb) + (255,))
        out.append(row)
    return out


def unit(d):
    """The facing's screen direction as a unit vector."""
    fx, fy = FACE[d]
    n = math.hypot(fx, fy)
    return fx / n, fy / n


def near_segment(px, py, ax, ay, bx, by, r):
    """Whether (px, py) lies within r of the segment a-b."""
    vx, vy = bx - ax, by - ay
    ll = vx * vx + vy * vy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / ll))
    return (px - ax - t * vx) ** 2 + (py - ay - t * vy) ** 2 <= r * r


WOLF_CELL = (48, 36)
WOLF_FUR, WOLF_DARK, WOLF_BELLY = (112, 104, 96), (70, 64, 60), (150, 140, 128)


def wolf_pixel(d, f, lx, ly, action):
    """A four-legged wolf seen from direction d: a long body whose length
    shows most from the side, four legs that trot, a raised head with ears
    and snout on the facing side and a tail behind; lying on its side when
    dead. Feet at the cell's bottom centre."""
    x, y = lx + 0.5, ly + 0.5
    ux, uy = unit(d)
    if action == "death":
        sink = min(f, 3)
        cy = 29 + sink * 0.5
        if ((x - 24) / 17) ** 2 + ((y - cy) / 5) ** 2 <= 1:
            return WOLF_DARK + (255,) if y < cy - 2 else WOLF_FUR + (255,)
        if (x - 41) ** 2 + (y - cy + 1) ** 2 <= 16:
            return WOLF_FUR + (255,)
        for lx0 in (14, 19, 29, 34):
            if abs(y - (cy + 4)) <= 1 and lx0 <= x <= lx0 + 7:
                return WOLF_DARK + (255,)
        return (0, 0, 0, 0)
    cx, cy = 24.0, 18.0
    # the body's axis on screen: full length seen from the side, short
    # from the front or back (where depth only lifts it a little)
    hx, hy = ux * 11, uy * 3
    lunge = 3 if action == "attack" and f % 2 else 0
    head = (cx + ux * (13 + lunge), cy - 5 + uy * 2)
    tail_root = (cx - ux * 12, cy - 1 - uy * 2)
    tail_tip = (cx - ux * 19, cy - 7 - uy * 2)
    # the far side first, so the near legs and head draw over it
    trot = [0, 2, 3, 2, 0, -2, -3, -2][f % 8] if action == "walk" else 0
    for i, (along, swing) in enumerate(((8, trot), (-8, -trot), (6, -trot), (-6, trot))):
        far = i >= 2
        # legs stand apart across the body: widest seen from the front
        lateral = 3.5 * (1 if far else -1)
        fx = cx + ux * along - uy * lateral + swing * ux
        top, bottom = cy + 2, 33 - (1 if far else 0) - (abs(swing) // 2 if swing * (1 if i % 2 else -1) > 0 else 0)
        if abs(x - fx) <= 1.2 and top <= y <= bottom:
            return (WOLF_DARK if far else WOLF_FUR) + (255,)
    # the body: long along the facing, as wide as the chest across it
    ax, ay = x - cx, (y - cy) * 1.4
    along_d, across_d = ax * ux + ay * uy, abs(-ax * uy + ay * ux)
    if (abs(along_d) <= math.hypot(hx, hy) and across_d <= 6.0) or \
            near_segment(x, y, cx - hx, cy - hy, cx + hx, cy + hy, 6.0):
        return (WOLF_BELLY if y > cy + 3 else WOLF_FUR) + (255,)
    if near_segment(x, y, tail_root[0], tail_root[1], tail_tip[0], tail_tip[1], 1.8):
        return WOLF_FUR + (255,)
    if (x - head[0]) ** 2 + (y - head[1]) ** 2 <= 20:
        eye = (head[0] + ux * 2.5 + (1.5 if ux == 0 else 0), head[1] - 1)
        if (x - eye[0]) ** 2 + (y - eye[1]) ** 2 <= 1.2:
            return (240, 200, 60, 255)
        return WOLF_FUR + (255,)
    if near_segment(x, y, head[0], head[1] + 1, head[0] + ux * 6, head[1] + 2 + uy, 2.0):
        return WOLF_DARK + (255,)
    for side in (-1, 1):
        ex = head[0] - ux * 1.5 + side * (2.5 if abs(ux) < 0.9 else 1.0)
        if abs(x - ex) <= 1.2 and head[1] - 8 <= y <= head[1] - 3:
            return WOLF_DARK + (255,)
    return (0, 0, 0, 0)


def merchant_pixel(d, f, lx, ly, action, man, robe=(150, 110, 40), pack=(110, 75, 40)):
    """A robed merchant with a pack on his back: the robe widens down to the
    ground (no legs show), a hood over the head, the pack on the side away
    from the facing. Dead, he lies like the man (man(d, f, x, y) draws the
    man's figure in the merchant's colour)."""
    if action == "death":
        return man(d, f, lx, ly)
    fx, fy = FACE[d]
    bob = (1 if f % 2 else 0) if action == "walk" else 0
    hx, hy = 16, 11 + bob
    x, y = lx, ly
    # the pack: behind the shoulders, seen beside the body from the side
    px0 = 16 - 7 * fx
    if fy < 0:  # walking away: the pack covers the back
        if abs(x - 16) <= 6 and 17 + bob <= y <= 29 + bob:
            return pack + (255,)
    elif abs(x - px0) <= 4 and 16 + bob <= y <= 28 + bob and (fx != 0 or y <= 19 + bob):
        return pack + (255,)
    # hood and face
    if (x - hx) ** 2 + (y - hy) ** 2 <= 30:
        if fy >= 0 and (x - (hx + 2 * fx)) ** 2 + (y - (hy + 1)) ** 2 <= 8:
            return (230, 190, 160, 255)
        return tuple(int(c * 0.8) for c in robe) + (255,)
    # the robe: a trapezoid from the shoulders to the hem
    if 17 + bob <= y <= 46:
        half = 5 + (y - 17) * 0.28
        sway = (1 if f % 2 else -1) if action == "walk" and y > 40 else 0
        if abs(x - 16 - sway) <= half:
            if action == "attack" and f % 2 and abs(x - (16 + 8 * fx)) <= 1 and y < 30:
                return (240, 240, 240, 255)
            return robe + (255,)
    return (0, 0, 0, 0)


def guard_pixel(d, f, lx, ly, action, man):
    """A guard in a helmet with a crest and a round shield on his left arm;
    otherwise built like the man (man(d, f, x, y) draws the man's figure in
    the guard's colour)."""
    fx, fy = FACE[d]
    bob = (1 if f % 2 else 0) if action == "walk" else 0
    x, y = lx, ly
    if action != "death":
        hx, hy = 16, 10 + bob
        # the helmet: a dome over the head with a brim and a crest
        if hy - 7 <= y <= hy - 1 and (x - hx) ** 2 + ((y - hy) * 1.2) ** 2 <= 42:
            return (170, 170, 185, 255)
        if y == hy - 1 and abs(x - hx) <= 7:
            return (140, 140, 155, 255)
        if hy - 11 <= y <= hy - 6 and abs(x - hx + fx) <= 1:
            return (180, 40, 40, 255)
        # the shield: on the left arm, which faces the viewer from the front
        # and the right side, and hides behind the body from the back
        side = -1 if fy >= 0 else 1
        sx = 16 + side * (8 if fx == 0 else 0) + (-6 * fx if fx else 0)
        sy = 24 + bob
        if (x - sx) ** 2 + (y - sy) ** 2 <= 30 and not (fy < 0 and fx == 0 and 11 <= x <= 20):
            if (x - sx) ** 2 + (y - sy) ** 2 <= 3:
                return (220, 190, 60, 255)
            return (150, 60, 40, 255)
    return man(d, f, lx, ly)


def oak_pixel(d, x, y):
    fx, fy = FACE[d]
    if 29 <= x <= 34 and 62 <= y <= 93:
        return (95, 65, 40, 255) if x < 33 else (80, 55, 35, 255)
    for cx, cy, r in ((32, 38, 20), (20, 50, 14), (44, 50, 14), (32, 22, 14)):
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            # light from the facing side, darker underneath
            lit = 1.0 + 0.12 * ((x - cx) * fx - (y - cy) * 0.5) / r - (0.12 if y > 52 else 0)
            return tuple(min(255, int(c * lit)) for c in (60, 120, 50)) + (255,)
    return (0, 0, 0, 0)


def pine_pixel(d, x, y):
    fx, _ = FACE[d]
    if 22 <= x <= 25 and 80 <= y <= 93:
        return (90, 60, 35, 255)
    for top, bottom, half in ((8, 40, 12), (26, 60, 17), (44, 82, 22)):
        if top <= y <= bottom and abs(x + 0.5 - 24) <= half * (y - top) / (bottom - top):
            lit = 1.0 + 0.1 * fx * (x - 24) / half
            return tuple(min(255, int(c * lit)) for c in (40, 95, 55)) + (255,)
    return (0, 0, 0, 0)


def boulder_pixel(d, x, y):
    fx, _ = FACE[d]
    if ((x + 0.5 - 24) / 22) ** 2 + ((y + 0.5 - 19) / 12) ** 2 <= 1 and y <= 30:
        lit = 1.0 + 0.15 * (fx * (x - 24) / 22 - (y - 19) / 12)
        grain = 0.95 if (x * 7 + y * 13) % 11 == 0 else 1.0
        return tuple(min(255, int(c * lit * grain)) for c in (125, 122, 118)) + (255,)
    return (0, 0, 0, 0)


def door_pixel(open_, x, y):
    """A wooden door of planks and iron bands in the wall's gap; open, it
    stands swung to its hinge side and the dark doorway shows."""
    if not (4 <= x <= 35 and 4 <= y <= 55):
        return (0, 0, 0, 0)
    if x <= 6 or x >= 33 or y <= 6:
        return (105, 100, 95, 255)  # the stone frame
    if open_:
        if x <= 11:
            return (120, 80, 45, 255) if x % 3 else (90, 60, 35, 255)
        return (25, 22, 20, 255)
    if y in (16, 17, 42, 43):
        return (60, 60, 65, 255)
    return (140, 95, 55, 255) if (x - 7) % 6 else (110, 75, 45, 255)


def chest_pixel(open_, x, y):
    """A wooden chest with iron corners; open, the lid stands up and gold
    shows inside."""
    if open_:
        if 5 <= x <= 26 and 2 <= y <= 11:
            return (120, 80, 45, 255)
        if 6 <= x <= 25 and 12 <= y <= 14:
            return (230, 190, 40, 255)
    elif 4 <= x <= 27 and 8 <= y <= 14:
        return (125, 85, 48, 255) if y > 9 else (100, 68, 40, 255)
    if 4 <= x <= 27 and 15 <= y <= 26:
        if x in (4, 27) or y == 26:
            return (70, 70, 75, 255)
        return (140, 95, 55, 255) if y != 19 else (70, 70, 75, 255)
    return (0, 0, 0, 0)


# The spells' effect strips: frames of EFFECT_CELL side by side, drawn over
# the target with the cell's bottom centre (less EFFECT_FOOT) on its feet.
EFFECT_CELL, EFFECT_FOOT, EFFECT_FRAMES, EFFECT_FRAME_MS = (48, 48), 8, 6, 70


def firebolt_fx_pixel(f, x, y):
    """The bolt bursting on its target: a ring of flame that grows and
    cools from yellow through orange to a fading red over the frames, with
    a hot core in the first ones."""
    t = f / (EFFECT_FRAMES - 1)
    dx, dy = x + 0.5 - 24, (y + 0.5 - 26) * 1.25
    r = math.hypot(dx, dy)
    outer, width = 6 + 15 * t, 4 + 3 * t
    # a ragged edge: the ring's reach wavers around its circle
    reach = outer + 2.0 * math.sin(7 * math.atan2(dy, dx) + f)
    alpha = int(255 * (1.0 - 0.75 * t))
    if reach - width <= r <= reach:
        heat = (reach - r) / width
        rgb = (255, int(200 - 120 * t - 60 * heat), int(60 * (1 - t)))
        return rgb + (alpha,)
    if r <= 6 * (1 - t) + 1 and f < 4:
        return (255, 240, 170, alpha)
    return (0, 0, 0, 0)


def mend_fx_pixel(f, x, y):
    """Healing light around the target: golden motes rising on a soft
    column that fades over the frames."""
    t = f / (EFFECT_FRAMES - 1)
    alpha = int(220 * (1.0 - 0.7 * t))
    for i in range(6):
        mx = 24 + 10 * math.sin(i * 2.1 + t * 3)
        my = 40 - 30 * ((t + i / 6.0) % 1.0)
        if (x + 0.5 - mx) ** 2 + (y + 0.5 - my) ** 2 <= 4:
            return (255, 240, 150, alpha)
    if abs(x + 0.5 - 24) <= 8 - 4 * abs(y - 26) / 22 and 4 <= y <= 42:
        return (250, 235, 160, alpha // 4)
    return (0, 0, 0, 0)


# Ground sprites of items lying on the ground: one small picture each,
# centred on the item's spot.
GROUND_CELL = (24, 16)


def ground_shadow(px, py, cx, cy, rx, ry):
    """What lies around an item on the ground: the soft shadow it casts, an
    ellipse about (cx, cy) with half-axes rx and ry, and clear ground
    beyond it."""
    if ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1:
        return (0, 0, 0, 90)
    return (0, 0, 0, 0)


def wood_arrow_ground_pixel(x, y):
    """An arrow lying on the ground, pointing up and to the right: a wooden
    shaft, an iron head and grey fletching."""
    px, py = x + 0.5, y + 0.5
    if not near_segment(px, py, 3, 13, 21, 3, 1.0):
        return (0, 0, 0, 0)
    if px >= 17:
        return (170, 170, 180, 255)
    if px <= 7:
        return (200, 200, 195, 255)
    return (150, 105, 60, 255)


def generic_potion_ground_pixel(x, y):
    """A small corked bottle standing on the ground, with its shadow."""
    px, py = x + 0.5, y + 0.5
    if 3 <= py <= 5 and abs(px - 12) <= 1.5:
        return (140, 100, 60, 255)
    if 5 < py <= 7 and abs(px - 12) <= 1.5:
        return (200, 60, 70, 255)
    if (px - 12) ** 2 + (py - 10.5) ** 2 <= 16:
        return (200, 40, 50, 255) if px < 13 else (160, 30, 40, 255)
    return ground_shadow(px, py, 12, 14.5, 7, 1.5)


def generic_scroll_ground_pixel(x, y):
    """A rolled scroll lying on the ground: parchment with darker rolled
    ends and a red seal."""
    px, py = x + 0.5, y + 0.5
    if 5 <= py <= 11 and 4 <= px <= 20:
        if (px - 12) ** 2 + (py - 8) ** 2 <= 2.5:
            return (180, 40, 40, 255)
        return (205, 180, 125, 255) if 6 <= px <= 18 else (175, 150, 100, 255)
    return ground_shadow(px, py, 12, 13, 9, 1.5)


def generic_weapon_ground_pixel(x, y):
    """A sword lying on the ground, point up and to the right: a steel blade,
    a brass guard across it and a leather grip, over its shadow."""
    px, py = x + 0.5, y + 0.5
    if near_segment(px, py, 8, 9, 21, 3, 1.1):
        return (200, 205, 215, 255) if py < 6.5 else (160, 165, 175, 255)
    if near_segment(px, py, 5.5, 7.5, 9, 12.5, 0.9):
        return (190, 150, 60, 255)
    if near_segment(px, py, 3, 13, 7, 11, 1.0):
        return (110, 70, 40, 255)
    return ground_shadow(px, py, 12, 12.5, 10, 1.8)


def short_bow_ground_pixel(x, y):
    """A short bow lying on its back: the curved wooden stave opening to the
    right, its string drawn straight across, over its shadow."""
    px, py = x + 0.5, y + 0.5
    # the stave: an arc of the ellipse centred right of the string
    e = ((px - 15) / 9.5) ** 2 + ((py - 8) / 6.5) ** 2
    if 0.66 <= e <= 1.0 and px <= 15:
        return (150, 100, 50, 255) if py < 8 else (120, 80, 40, 255)
    if abs(px - 14.5) <= 0.5 and 1.5 <= py <= 14.5:
        return (225, 220, 200, 255)
    return ground_shadow(px, py, 12, 13.5, 9, 1.6)


def generic_clothes_ground_pixel(x, y):
    """A folded tunic on the ground: a brown square with a darker fold and a
    collar notch, over its shadow."""
    px, py = x + 0.5, y + 0.5
    if 5 <= px <= 19 and 3 <= py <= 12:
        if 10.5 <= px <= 13.5 and py <= 5:
            return (0, 0, 0, 0)
        if abs(py - 8) <= 0.6:
            return (105, 70, 40, 255)
        return (150, 100, 60, 255) if px < 12 else (130, 88, 52, 255)
    return ground_shadow(px, py, 12, 13, 9, 1.6)


def leather_cap_ground_pixel(x, y):
    """A leather cap lying on the ground: a dome with a stitched band and a
    short brim, over its shadow."""
    px, py = x + 0.5, y + 0.5
    if (px - 12) ** 2 / 36 + (py - 10) ** 2 / 36 <= 1 and py <= 10:
        return (125, 85, 50, 255) if px < 12 else (105, 70, 42, 255)
    if 6 <= px <= 19 and 10 < py <= 11.5:
        return (85, 55, 32, 255)
    return ground_shadow(px, py, 12, 13, 8, 1.5)


def gold_ground_pixel(x, y):
    """A small heap of gold coins: three discs with a light rim, over their
    shadow."""
    px, py = x + 0.5, y + 0.5
    for cx, cy in ((9, 10), (15, 10.5), (12, 7.5)):
        d = ((px - cx) / 3.6) ** 2 + ((py - cy) / 2.4) ** 2
        if d <= 1:
            return (250, 220, 110, 255) if d >= 0.6 else (215, 175, 45, 255)
    return ground_shadow(px, py, 12, 13, 8, 1.6)


# The HUD's PvP-zone indicator: the client shows it square, at this size.
PVP_INDICATOR_SIZE = 32
PVP_SHIELD, PVP_SHIELD_DARK, PVP_RIM = (196, 36, 36), (150, 24, 24), (70, 12, 12)
PVP_STEEL, PVP_STEEL_EDGE, PVP_GOLD, PVP_GRIP = (228, 230, 238), (150, 156, 170), (232, 184, 48), (104, 64, 32)


def pvp_indicator_pixel(x, y):
    """Two crossed swords, points up, over a red heater shield with a dark
    rim: read at a glance as "fighting allowed here". The shield's sides
    run straight down half its height, then close to a point."""
    px, py = x + 0.5, y + 0.5
    # the swords first: they lie over the shield and reach past its rim
    for tip, hilt in (((6.0, 5.0), (22.0, 21.0)), ((26.0, 5.0), (10.0, 21.0))):
        ux, uy = hilt[0] - tip[0], hilt[1] - tip[1]
        n = math.hypot(ux, uy)
        ux, uy = ux / n, uy / n
        pommel = (hilt[0] + ux * 5.0, hilt[1] + uy * 5.0)
        if (px - pommel[0]) ** 2 + (py - pommel[1]) ** 2 <= 2.0:
            return PVP_GOLD + (255,)
        if near_segment(px, py, hilt[0] - uy * 3.2, hilt[1] + ux * 3.2, hilt[0] + uy * 3.2, hilt[1] - ux * 3.2, 1.0):
            return PVP_GOLD + (255,)
        if near_segment(px, py, hilt[0], hilt[1], pommel[0], pommel[1], 0.9):
            return PVP_GRIP + (255,)
        if near_segment(px, py, tip[0], tip[1], hilt[0], hilt[1], 1.1):
            # the lit side of the blade against its shaded edge
            return (PVP_STEEL if (px - tip[0]) * uy - (py - tip[1]) * ux >= 0 else PVP_STEEL_EDGE) + (255,)
        if near_segment(px, py, tip[0], tip[1], pommel[0], pommel[1], 1.9):
            return PVP_RIM + (255,)  # a dark outline keeps the swords apart from the red
    t = (py - 16.0) / 14.0
    half = 13.0 if t <= 0 else 13.0 * (1.0 - t * t)
    if py < 2.0 or t > 1.0 or abs(px - 16.0) > half:
        return (0, 0, 0, 0)
    if py < 3.6 or half - abs(px - 16.0) < 1.6:
        return PVP_RIM + (255,)
    return (PVP_SHIELD if px < 16.0 else PVP_SHIELD_DARK) + (255,)
