#!/usr/bin/env python3
"""Writes the sample world under assets/: the map "world_valdor" (map.json
and its 3x3 chunk files, with a plateau reached by a slope, a bridge of
two-segment tiles, a raised stone wall with a door where the road crosses
it and two torches beside it, trees, rocks and a chest near the spawn, and a
pack of wolves east of the wall), the ground tiles (soft textures that repeat
with the tile lattice, so neighbours meet without seams; the pond's water
animated), the figures of "players/man", its base cloth, the robed merchant,
the helmeted guard and the four-legged wolf as one strip and descriptor per
direction, the static and map object strips, a few weapons, clothes,
potions, a scroll, arrows, spells (with the effect strips a cast shows) and
quests that refer to each other, the ground sprites of arrows, of the bow
and the cap, and the generic ones of every item type (gold among them),
their icons (and the gold one), the HUD's PvP-zone indicator (crossed
swords on a red shield), the torch and burning emitters, the English
locale and the intro story; and the
audio: the menu track, one track for each side of the wall (the tiles'
music ids and musics/music_index.json) and the default sound effects,
short tones written as WAV and encoded with oggenc.
The pictures' pixel functions live beside it in tools/sample_world_art.py.

Deterministic: the same run writes the same bytes (no time stamps, fixed
zlib level, sorted JSON keys, fixed Ogg serial numbers), so a second run
reproduces the committed files. Standard library and oggenc (vorbis-tools).

Usage: tools/gen_sample_world.py [assets-dir]   (default: assets)
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # the pictures' module beside it leaves no cache in the tree
from sample_world_art import (EFFECT_CELL, EFFECT_FOOT, EFFECT_FRAME_MS, EFFECT_FRAMES, FACE, GROUND_CELL,
                              PVP_INDICATOR_SIZE, TEXTURES, TILE_SLOT_H, TILE_SLOT_W, WATER_FRAME_MS, WATER_FRAMES,
                              WOLF_CELL, boulder_pixel,
                              chest_pixel, door_pixel, firebolt_fx_pixel, generic_clothes_ground_pixel,
                              generic_potion_ground_pixel, generic_scroll_ground_pixel, generic_weapon_ground_pixel,
                              gold_ground_pixel, guard_pixel, leather_cap_ground_pixel, mend_fx_pixel, merchant_pixel,
                              oak_pixel, pine_pixel, pvp_indicator_pixel, short_bow_ground_pixel, textured_tile_rows,
                              wolf_pixel, wood_arrow_ground_pixel)

GRID = 3
CHUNK = 32
MAP_ID = "world_valdor"

# ground ids: 0 grass, 1 dirt, 2 stone, 3 water (blocking), 4 sand
TERRAINS = [
    ("grass", (70, 140, 60)),
    ("dirt", (130, 95, 60)),
    ("stone", (128, 128, 128)),
    ("water", (40, 80, 170)),
    ("sand", (210, 190, 120)),
]

# the wall: world column WALL_X, rows WALL_Y0..WALL_Y1, raised stone one
# segment of WALL_TOP high, with a door where the road crosses it and a
# torch on each side of the door
WALL_X = 56
WALL_Y0, WALL_Y1 = 36, 60
WALL_TOP = 3
DOOR = (WALL_X, 47)
TORCHES = [(WALL_X - 1, 45), (WALL_X - 1, 50)]
POND = (20, 30, 20, 28)  # x0, x1, y0, y1
# Props near the spawn (48, 48), in view of it and off the roads (rows and
# columns 47, 48), the guard's and the merchant's walks and the spawn:
# (object id, world x, world y, facing)
PROPS = [
    ("oak", 44, 43, "s"), ("oak", 42, 51, "s"), ("pine", 53, 42, "s"), ("pine", 51, 53, "sw"),
    ("oak", 39, 45, "se"), ("boulder", 44, 53, "s"), ("boulder", 53, 45, "e"),
]
CHEST = (45, 50)
# Named places (landmark objects): labelled on the world map for a player
# carrying the map's item; (id, name, world x, world y)
LANDMARKS = [
    ("valdor_gate", "Valdor Gate", 57, 47),
    ("west_fields", "West Fields", 22, 44),
    ("old_crossroads", "Old Crossroads", 48, 70),
]

# Music: the fields west of the wall's column play track 1, the east from
# the wall on track 2; the map's default is the west one. Each track is a
# few seconds of held notes (frequency, amplitude) that loop.
MUSIC_WEST, MUSIC_EAST = 1, 2
MUSIC_TRACKS = {
    MUSIC_WEST: ("Valdor fields", "musics/valdor_fields.ogg"),
    MUSIC_EAST: ("Eastern march", "musics/valdor_east.ogg"),
}
MUSIC_TONES = {
    "musics/Menu.ogg": (4.0, [(220.0, 0.22), (277.18, 0.16), (329.63, 0.16)]),
    "musics/valdor_fields.ogg": (4.0, [(196.0, 0.24), (293.66, 0.16)]),
    "musics/valdor_east.ogg": (4.0, [(174.61, 0.24), (261.63, 0.16), (349.23, 0.1)]),
}
# The sound effects the client names by code (not by any definition):
# seconds, start and end frequency of a falling or rising tone, amplitude.
SOUNDS = {
    "hit": (0.15, 180.0, 90.0, 0.6),
    "swing": (0.2, 600.0, 300.0, 0.3),
    "death": (0.5, 220.0, 80.0, 0.5),
    "arrow_hit": (0.12, 400.0, 200.0, 0.5),
    "arrow_miss": (0.2, 900.0, 700.0, 0.25),
    "pickup": (0.15, 500.0, 900.0, 0.4),
    "potion": (0.3, 300.0, 600.0, 0.4),
    "spell": (0.4, 700.0, 1200.0, 0.35),
}
AUDIO_RATE = 22050

# Heights, in segment units (one unit is the highest step a walker takes):
# a plateau of height 4 in the south-west, climbed only by a ramp on its
# east side; from its south edge a bridge of two-segment tiles (a track at
# the foot, the deck on top with head room between) leads to a landing of
# the same height, so walkers cross on the deck and pass under it.
PLATEAU = (12, 22, 70, 82)  # x0, x1, y0, y1
PLATEAU_TOP = 4
RAMP_Y = (75, 77)
RAMP = {23: 3, 24: 2, 25: 1}  # world column -> segment top
BRIDGE = (16, 17, 83, 86)
BRIDGE_SEGMENTS = [[0, 1], [3, PLATEAU_TOP]]
LANDING = (14, 19, 87, 92)
SLOPED_CHUNKS = {(0, 2)}


def inside(box, x, y):
    return box[0] <= x <= box[1] and box[2] <= y <= box[3]


def tile_height(wx, wy):
    """(ground id or None, segments) of a world tile's raised ground."""
    if inside(PLATEAU, wx, wy) or inside(LANDING, wx, wy):
        return 2, [[0, PLATEAU_TOP]]
    if RAMP_Y[0] <= wy <= RAMP_Y[1] and wx in RAMP:
        return 1, [[0, RAMP[wx]]]
    if inside(BRIDGE, wx, wy):
        return 4, [list(seg) for seg in BRIDGE_SEGMENTS]
    return None, []


def png(width, height, pixel):
    """PNG bytes (RGBA, 8 bit) of pixel(x, y) -> (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def backdrop_png(top, bottom):
    """A 480 x 270 picture behind the pre-game screens: a vertical blend
    from top to bottom with a darker horizon band (the screens scale it to
    cover the display)."""
    w, h = 480, 270

    def px(x, y):
        t = y / (h - 1)
        shade = 0.8 if abs(y - h * 0.62) < 6 else 1.0
        return tuple(int((a + (b - a) * t) * shade) for a, b in zip(top, bottom)) + (255,)
    return png(w, h, px)


def textured_tile(rgb, waves):
    """A ground diamond in a TILE_SLOT_W x TILE_SLOT_H picture whose shade
    is 1 plus the waves."""
    rows = textured_tile_rows(rgb, waves, 0.0)
    return png(TILE_SLOT_W, TILE_SLOT_H, lambda x, y: rows[y][x])


def water_strip(rgb, waves):
    """The pond's frames side by side in the client's TILE_SLOT_W x
    TILE_SLOT_H frame cells (the diamond at each cell's top left, as a still
    tile sits in its slot), the waves a quarter of their period further on
    each frame, so the loop is seamless."""
    frames = [textured_tile_rows(rgb, waves, f / WATER_FRAMES) for f in range(WATER_FRAMES)]

    def px(x, y):
        f, lx = divmod(x, TILE_SLOT_W)
        return frames[f][y][lx]
    return png(TILE_SLOT_W * WATER_FRAMES, TILE_SLOT_H, px)


DIR_SUFFIXES = ["n", "ne", "e", "se", "s", "sw", "w", "nw"]
CELL_W, CELL_H = 32, 48
DESCRIPTOR_MAGIC = 211282
FRAME_DELAY_MS = {"walk": 100, "stop": 1000, "attack": 120, "death": 200}
FRAMES = {"walk": 8, "stop": 1, "attack": 4, "death": 4}


def figure_pixel(d, f, lx, ly, body, cloth, action):
    """One pixel of a figure cell: a round head, a body, legs that swing while
    walking and a mark on the side the figure faces; cloth is drawn over the
    body when given."""
    bob = (1 if f % 2 else 0) if action == "walk" else 0
    fx, fy = FACE[d]
    if action == "death":
        return lying_pixel(fx, f, lx, ly, cloth if cloth else body)
    # head
    hx, hy = 16, 10 + bob
    if (lx - hx) ** 2 + (ly - hy) ** 2 <= 25:
        if (lx - (hx + 3 * fx)) ** 2 + (ly - (hy + 2 * fy)) ** 2 <= 2:
            return (20, 20, 20, 255)
        return (230, 190, 160, 255)
    # body
    if 10 <= lx <= 21 and 16 + bob <= ly <= 32 + bob:
        c = cloth if cloth else body
        if action == "attack" and f % 2 and abs(lx - (16 + 5 * fx)) <= 1:
            return (240, 240, 240, 255)
        return c + (255,)
    # legs swing while walking
    swing = (f % 4 - 1) if action == "walk" else 0
    if 33 <= ly <= 46:
        if abs(lx - (12 + swing)) <= 1 or abs(lx - (19 - swing)) <= 1:
            return (60, 50, 40, 255)
    return (0, 0, 0, 0)


def lying_pixel(fx, f, lx, ly, torso):
    """The figure fallen on its side: head towards the side it faced, torso
    and legs along the ground, lowered a little each frame until it lies on
    the foot line (the cell's row 46) from the last frame on."""
    side = -1 if fx < 0 else 1
    y = ly + 2 * (3 - min(f, 3))  # rows above the final pose
    x = (lx - 16) * side  # along the body, head at +x
    if (x - 10) ** 2 + (y - 42) ** 2 <= 16:
        return (230, 190, 160, 255)
    if -5 <= x <= 5 and 39 <= y <= 46:
        return torso + (255,)
    if -13 <= x < -5 and (40 <= y <= 41 or 44 <= y <= 45):
        return (60, 50, 40, 255)
    return (0, 0, 0, 0)


def weapon_pixel(kind, d, f, lx, ly, action):
    """A held weapon seen from direction d: a blade or a bow at the hand on
    the facing side, raised on the attack's odd frames."""
    fx, fy = FACE[d]
    hand_x = 16 + 7 * (fx if fx else 1)
    lift = 4 if action == "attack" and f % 2 else 0
    bob = (1 if f % 2 else 0) if action == "walk" else 0
    top, bottom = 14 - lift + bob, 30 - lift + bob
    if kind == "sword":
        if abs(lx - hand_x) == 0 and top <= ly <= bottom - 4:
            return (210, 215, 225, 255)
        if abs(lx - hand_x) <= 2 and ly == bottom - 3:
            return (120, 90, 40, 255)
        return (0, 0, 0, 0)
    # bow: an arc and its string
    cy = (top + bottom) // 2
    arc = hand_x + (2 if fx >= 0 else -2) - abs(ly - cy) // 3 * (1 if fx >= 0 else -1)
    if top <= ly <= bottom and lx == arc:
        return (140, 95, 45, 255)
    if top <= ly <= bottom and lx == hand_x - (1 if fx >= 0 else -1):
        return (230, 230, 220, 255)
    return (0, 0, 0, 0)


def strip_png(frames, d, cell, size=(CELL_W, CELL_H)):
    """One direction's strip: frames cells side by side, one row."""
    cw, ch = size
    return png(cw * frames, ch, lambda x, y: cell(d, x // cw, x % cw, y))


def descriptor(delay_ms, frames, size=(CELL_W, CELL_H), foot=2):
    """The strip's descriptor: magic, frame size, last index, then per frame
    the hotspot at the feet (foot pixels above the cell's bottom), the draw
    offset and the delay. The client puts a frame's corner at the entity's
    point plus the draw offset less the hotspot, so the hotspot alone puts
    the feet on that point: the offset is 0 (one of minus the hotspot, as
    these once had, drew every figure its own height above the ground, and
    at a wall's foot on the wall's top)."""
    cw, ch = size
    lines = ["%d" % DESCRIPTOR_MAGIC, "%d %d %d" % (cw, ch, frames - 1)]
    for _ in range(frames):
        lines.append("%d %d 0 0 %d" % (cw // 2, ch - foot, delay_ms))
    return "\n".join(lines) + "\n"


def write_sprite_set(root, sprite_dir, name, actions, cell_for, size=(CELL_W, CELL_H)):
    """<sprite_dir>/<name>_<action>_<dir>.png and .txt for every action and
    direction: the names the client's sprite sets and the audit look for."""
    for action in actions:
        frames = FRAMES[action]
        for d, suffix in enumerate(DIR_SUFFIXES):
            base = os.path.join(root, sprite_dir, "%s_%s_%s" % (name, action, suffix))
            write(base + ".png", strip_png(frames, d, cell_for(action), size))
            write(base + ".txt", descriptor(FRAME_DELAY_MS[action], frames, size))


# Static objects (trees, rocks) under objects/static/<group>/: the
# definition's id, group, display name, cell size, footprint cells and the
# pixel function of a direction. Each gets one strip per direction.
STATIC_OBJECTS = {
    "oak": ("trees", "Oak", (64, 96), [(0, 0)], oak_pixel),
    "pine": ("trees", "Pine", (48, 96), [(0, 0)], pine_pixel),
    "boulder": ("rocks", "Boulder", (48, 32), [(0, 0), (1, 0)], boulder_pixel),
}


MAP_OBJECTS = {"door": ((40, 58), door_pixel), "chest": ((32, 28), chest_pixel)}


def write_objects(root):
    """objects/static/<group>/<id>.json, its strips <id>_<dir> (one frame
    each) and the bare <id> strip, and the door's and the chest's "_open"
    and "_closed" strips under objects/map/."""
    for oid, (group, name, size, cells, pixel) in sorted(STATIC_OBJECTS.items()):
        base = "objects/static/%s/%s" % (group, oid)
        d = {"object_id": oid, "display_name": name, "sprite_path": base,
             "footprint": [{"dx": dx, "dy": dy} for dx, dy in cells]}
        write(os.path.join(root, base + ".json"), json.dumps(d, sort_keys=True, indent=1) + "\n")
        for di, suffix in enumerate(DIR_SUFFIXES):
            write(os.path.join(root, "%s_%s.png" % (base, suffix)),
                  png(size[0], size[1], lambda x, y, di=di: pixel(di, x, y)))
            write(os.path.join(root, "%s_%s.txt" % (base, suffix)), descriptor(1000, 1, size))
        # the bare strip a client falls back to for a facing it lacks
        write(os.path.join(root, base + ".png"), png(size[0], size[1], lambda x, y: pixel(4, x, y)))
        write(os.path.join(root, base + ".txt"), descriptor(1000, 1, size))
    for name, (size, pixel) in sorted(MAP_OBJECTS.items()):
        for state in ("open", "closed"):
            base = os.path.join(root, "objects", "map", "%s_%s" % (name, state))
            write(base + ".png", png(size[0], size[1], lambda x, y, o=(state == "open"): pixel(o, x, y)))
            write(base + ".txt", descriptor(1000, 1, size))


# Items on the ground, as <dir>/<base>_ground_n (the places the client and
# the audit share, shared/ground_sprite_places.h): arrows under items/ (their
# type has no family directory of its own), the generic picture of every
# item type that has one (weapon, clothing, potion, scroll, and the gold),
# so no item lies on the ground as a bare diamond, and pictures of their
# own for the bow and the cap, which the generic sword and tunic would not
# show.
GROUND_SPRITES = {
    "items/wood_arrow": wood_arrow_ground_pixel,
    "items/generic-weapon": generic_weapon_ground_pixel,
    "items/generic-clothes": generic_clothes_ground_pixel,
    "items/generic-potion": generic_potion_ground_pixel,
    "items/generic-scroll": generic_scroll_ground_pixel,
    "items/gold": gold_ground_pixel,
    "weapons/short_bow": short_bow_ground_pixel,
    "clothes/man/leather_cap": leather_cap_ground_pixel,
}


def write_ground_sprites(root):
    """One north-facing frame per ground sprite (the only facing the client
    draws), its hot spot in the middle so the picture sits centred on the
    item's spot. A place's base name is its directory's last component."""
    w, h = GROUND_CELL
    for rel, pixel in sorted(GROUND_SPRITES.items()):
        base = os.path.join(root, rel, os.path.basename(rel) + "_ground_n")
        write(base + ".png", png(w, h, pixel))
        write(base + ".txt", "%d\n%d %d 0\n%d %d 0 0 1000\n" % (DESCRIPTOR_MAGIC, w, h, w // 2, h // 2))


def icon_png(shape, rgb):
    """A 32x32 inventory icon: a simple shape in the item's colour."""
    def px(x, y):
        cx, cy = x - 15.5, y - 15.5
        inside = False
        if shape == "blade":
            inside = abs(cx + cy) <= 1.5 and -12 <= cx <= 10
        elif shape == "bow":
            r = (cx + 6) ** 2 + cy ** 2
            inside = 140 <= r <= 200 and cx > -6 or (abs(cx + 6) <= 0.5 and abs(cy) <= 13)
        elif shape == "bottle":
            inside = cx * cx + (cy - 4) ** 2 <= 80 or (abs(cx) <= 3 and -12 <= cy <= -4)
        elif shape == "arrow":
            inside = abs(cx - cy) <= 1 and abs(cx) <= 12 or (cx > 8 and cy > 8 and abs(cx - cy) <= 4)
        elif shape == "cap":
            inside = cx * cx + (cy - 4) ** 2 <= 120 and cy <= 4 or (abs(cy - 5) <= 1 and abs(cx) <= 13)
        elif shape == "shirt":
            inside = abs(cx) <= 8 and -10 <= cy <= 12 or (-10 <= cy <= -4 and abs(cx) <= 14)
        elif shape == "orb":
            inside = cx * cx + cy * cy <= 120
        elif shape == "scroll":
            inside = abs(cx) <= 9 and abs(cy) <= 11 or (abs(cy) >= 9 and abs(cy) <= 13 and abs(cx) <= 12)
        elif shape == "flame":
            inside = cx * cx + (cy - 5) ** 2 <= 60 or (abs(cx) <= 7 - (cy + 12) * 0.4 and -12 <= cy <= 5 and
                                                       abs(cx) <= (cy + 12) * 0.45)
        elif shape == "coins":
            inside = any((cx - ox) ** 2 + (cy - oy) ** 2 <= 36 for ox, oy in ((-5, 4), (5, 4), (0, -4)))
        if not inside:
            return (0, 0, 0, 0)
        shade = 1.0 if (x + y) % 6 else 0.8
        return tuple(min(255, int(c * shade)) for c in rgb) + (255,)
    return png(32, 32, px)


def props_in(cx, cy):
    """The static objects, map objects and emitters of chunk (cx, cy), and
    the world tiles their footprints block."""
    statics, objects, emitters, blocked = [], [], [], set()
    for i, (oid, wx, wy, facing) in enumerate(PROPS):
        if (wx // CHUNK, wy // CHUNK) != (cx, cy):
            continue
        statics.append({"id": "%s_%d" % (oid, i + 1), "object_id": oid, "tile_x": wx % CHUNK,
                        "tile_y": wy % CHUNK, "iso_dir": facing, "interactive": False, "loot_table": None})
        for dx, dy in STATIC_OBJECTS[oid][3]:
            blocked.add((wx + dx, wy + dy))
    if (DOOR[0] // CHUNK, DOOR[1] // CHUNK) == (cx, cy):
        objects.append({"id": "wall_door", "type": 0, "tile_x": DOOR[0] % CHUNK, "tile_y": DOOR[1] % CHUNK,
                        "is_open": 0, "sprite_path": "objects/map/door", "display_name": "Door"})
    if (CHEST[0] // CHUNK, CHEST[1] // CHUNK) == (cx, cy):
        objects.append({"id": "field_chest", "type": 4, "tile_x": CHEST[0] % CHUNK, "tile_y": CHEST[1] % CHUNK,
                        "is_open": 0, "sprite_path": "objects/map/chest", "display_name": "Chest",
                        "chest_state": 0, "gold_min": 5, "gold_max": 15, "respawn_timer_sec": 300,
                        "required_level": 0,
                        "loot_table": [{"item_id": "red_potion", "weight": 1, "min_qty": 1, "max_qty": 2}]})
        blocked.add(CHEST)
    for lid, name, wx, wy in LANDMARKS:
        if (wx // CHUNK, wy // CHUNK) == (cx, cy):
            objects.append({"id": lid, "type": 5, "tile_x": wx % CHUNK, "tile_y": wy % CHUNK, "is_open": 0,
                            "sprite_path": "", "display_name": name})
    for wx, wy in TORCHES:
        if (wx // CHUNK, wy // CHUNK) == (cx, cy):
            emitters.append({"def_id": "torch", "tile_x": wx % CHUNK, "tile_y": wy % CHUNK, "offset_z": 0.0,
                             "rotation": 0.0, "scale": 1.0, "active": True})
    return statics, objects, emitters, blocked


def chunk_json(cx, cy, spawns):
    statics, objects, emitters, prop_tiles = props_in(cx, cy)
    ground, collision, segments, music = [], [], [], []
    for ly in range(CHUNK):
        for lx in range(CHUNK):
            wx, wy = cx * CHUNK + lx, cy * CHUNK + ly
            music.append(MUSIC_WEST if wx < WALL_X else MUSIC_EAST)
            g = 0
            if wy in (47, 48) or wx in (47, 48):
                g = 1  # dirt roads through the centre
            if 70 <= wx <= 80 and 10 <= wy <= 20:
                g = 4  # sand
            raised, segs = tile_height(wx, wy)
            if raised is not None:
                g = raised
            blocked = 1 if (wx, wy) in prop_tiles else 0
            if wx == WALL_X and WALL_Y0 <= wy <= WALL_Y1:
                if (wx, wy) == DOOR:
                    blocked = 1  # a closed door; the server opens it
                else:
                    g, blocked, segs = 2, 1, [[0, WALL_TOP]]
            if POND[0] <= wx <= POND[1] and POND[2] <= wy <= POND[3]:
                g, blocked = 3, 1  # a pond
            if wx in (0, GRID * CHUNK - 1) or wy in (0, GRID * CHUNK - 1):
                blocked = 1  # the edge of the world
            ground.append(g)
            collision.append(blocked)
            segments.append(segs)
    return {
        "magic": "NCHK",
        "format_version": 2,
        "cx": cx,
        "cy": cy,
        "revision": 1,
        "chunk_name": "Valdor %d-%d" % (cx, cy),
        "ground": ground,
        "overlay": [0] * (CHUNK * CHUNK),
        "segments": segments,
        "collision": collision,
        "music": music,
        "slope_enabled": 1 if (cx, cy) in SLOPED_CHUNKS else 0,
        "safe": 1 if (cx, cy) == (1, 1) else 0,
        "dark_place": 0,
        "tile_safe": [-1] * (CHUNK * CHUNK),
        "tile_dark": [-1] * (CHUNK * CHUNK),
        "travel_points": [],
        "spawn_points": spawns,
        "static_objects": statics,
        "map_objects": objects,
        "emitters": emitters,
    }


LOCALE = {
    "_meta": {"lang_name": "English", "plural_rule": "n != 1"},
    "zone.world_valdor.name": "Valdor",
    "server.login.bad_credentials": "Wrong account name or password",
    "server.login.account_unreadable": "This account cannot be read; tell the server's operator",
    "server.login.bad_request": "The login request was incomplete",
    "server.login.busy": "The server is busy, try again",
    "server.login.too_many_tries": "Too many tries; wait a few seconds",
    "server.account.name_taken": "That account name is taken",
    "server.account.bad_name": "Account names are 3 to 32 letters, digits or underscores",
    "server.account.bad_password": "Passwords are 6 to 64 characters",
    "server.chat.unknown_player": "No player of that name is online",
    "server.chat.refused": "That message cannot be sent",
    "server.mod.not_allowed": "You are not a moderator",
    "server.mod.empty_slot": "That slot is empty",
    "server.mod.given": "Item given",
    "server.mod.inventory_cleared": "Inventory cleared",
    "server.mod.slot_removed": "Slot removed",
    "server.mod.unknown_item": "No such item",
    "server.mod.unknown_spawn": "No such destination",
    "server.mod.bad_date": "Give the date as YYYY-MM-DD (or YYYY_MM_DD)",
    "server.mod.bad_duration": "That duration is not allowed (1 second to 30 days)",
    "server.mod.bad_page": "That page of the chat log cannot be read",
    "server.mod.bad_toggle": "That toggle is not known",
    "server.mod.bad_value": "A value is out of range",
    "server.mod.busy": "Too many requests are waiting for the server; try again",
    "server.mod.ban_done": "Player banned",
    "server.mod.banned": "This account is banned",
    "server.mod.edit_saved": "Player saved",
    "server.mod.failed": "The change could not be saved",
    "server.mod.kick_done": "Player kicked",
    "server.mod.kicked": "A moderator removed you from the game",
    "server.mod.map_views_regenerating": "Map views regenerating",
    "server.mod.muted": "You are muted",
    "server.mod.muted_by": "A moderator muted you",
    "server.mod.muted_done": "Player muted",
    "server.mod.no_room": "The player's bag has no room",
    "server.mod.not_banned": "That account is not banned",
    "server.mod.not_online": "That player is not in the world",
    "server.mod.not_served": "This server does not do that",
    "server.mod.other_map": "That player is on another map",
    "server.mod.teleported": "Teleported",
    "server.mod.toggle_done": "Toggle set",
    "server.mod.unban_done": "Ban lifted",
    "server.mod.unknown_player": "No such player",
    "server.mod.unreadable_player": "That player's file cannot be read; the server's log says why",
    "server.session.taken_over": "Logged in from another place",
    "server.move.unreachable": "Can't reach there",
    "server.map_edit.applied": "Map edit applied",
    "server.map_edit.unknown_map": "No such map",
    "server.map_edit.no_chunk": "That chunk is not part of the map",
    "server.map_edit.bad_op": "The map edit was refused",
    "server.map_edit.too_many_ops": "Too many changes in one map edit",
    "server.item.no_such_item": "There is no such item",
    "server.item.ground_full": "There is no room on the ground here",
    "server.item.gone": "That item is gone",
    "server.item.too_far": "That item is too far away",
    "server.item.bag_full": "Your bag is full",
    "server.item.bound": "That item is bound to you: it cannot be dropped",
    "server.item.nothing_equipped": "Nothing is equipped there",
    "server.item.not_a_weapon": "That is not a weapon",
    "server.item.not_arrows": "Those are not arrows",
    "server.item.not_clothes": "That cannot be worn",
    "server.item.not_droppable": "That item cannot be dropped",
    "server.item.not_a_potion": "That is not a potion",
    "server.item.not_a_scroll": "That is not a scroll",
    "server.item.cooldown": "Not ready yet",
    "server.item.hp_full": "Your health is already full",
    "server.item.mana_full": "Your mana is already full",
    "server.item.level_too_low": "Your level is too low",
    "server.item.stats_too_low": "Your stats are too low",
    "server.item.cannot_use": "That cannot be used now",
    "server.item.not_saved": "That could not be saved, so nothing changed",
    "server.save.failed": "Your progress could not be saved; the server tries again",
    "server.save.slow": "The server's disk is slow: your last action is not saved yet",
    "server.item.too_fast": "Not so fast",
    "server.item.not_yours": "That was laid at another player's feet: it is theirs",
    # a logged-in account's requests past its pace were dropped, or it was
    # ended for them (server/pace.h)
    "server.pace.ended": "Ended: your client sent far more than a hand can",
    "server.pace.too_fast": "You are sending faster than a hand can; what came too fast was not done",
    "server.stat.bad_stat": "There is no such stat",
    "server.stat.no_points": "No stat points left",
    "server.rebirth.below_cap": "Rebirth is possible only at the level cap",
    # the about dialog's notice lines (the product line and protocol line are
    # formatted by the client)
    "ui.about.protocol": "Network protocol version",
    "ui.about.rights": "Copyright (c) the Vaskoro developers. All rights reserved.",
    "ui.about.license": "Vaskoro is licensed to you under the terms shipped with the game.",
    "ui.about.libs_1": "Allegro 5 (zlib licence), OpenSSL 3 (Apache License 2.0),",
    "ui.about.libs_2": "zlib (zlib licence), LZ4 (BSD 2-Clause licence),",
    "ui.about.libs_3": "cJSON (MIT licence), PCRE2 (BSD 3-Clause licence).",
    "ui.about.third_party": "Third-party libraries remain the property of their authors",
    "ui.about.third_party2": "and are used under the licences named above.",
    # the tutorial ribbon's steps in the order the stand-in gives them: the
    # sword found and wielded before the first wolf; the attack key is F by
    # default (A walks left)
    "ui.tutorial.step_move": "Take your first steps. Use WASD, arrow keys, or click where you want to go.",
    "ui.tutorial.step_inventory": "Open your inventory by pressing I. Find your Short Sword.",
    "ui.tutorial.step_equip": "Equip the Short Sword — drag it onto the weapon slot, or right-click the item.",
    "ui.tutorial.step_combat": "Attack a wolf east of the wall. Press Tab to target it, then F to strike — or click the "
                               "wolf directly.",
    "ui.tutorial.step_accept_main_01": "Speak with the Elder beside the spawn and accept the quest he offers.",
    "ui.tutorial.skip_btn": "Skip",
    "ui.tutorial.tip_skip": "Dismiss the tutorial hints for good.",
    "server.spell.not_learned": "You have not learned that spell",
    "server.spell.level_too_low": "Your level is too low for that spell",
    "server.spell.cooldown": "That spell is not ready yet",
    "server.spell.no_mana": "Not enough mana",
    "server.spell.out_of_range": "The target is out of range",
    "server.object.nothing_there": "There is nothing there",
    "server.object.too_far": "That is too far away",
    "server.object.chest_open": "The chest is already open",
    "server.object.chest_level": "Your level is too low to open that chest",
    "server.combat.no_arrows": "No arrows: the bow has nothing to shoot",
    "server.combat.no_bow": "No bow in hand to shoot with",
    "server.combat.sky_full": "Too many shots in the air: try again",
    "server.combat.out_of_reach": "Out of reach: step closer",
    "server.combat.no_target": "Nothing there to attack",
    "server.object.chest_locked": "The chest is locked",
    "server.object.nothing_to_do": "Nothing happens",
    "server.object.door_blocked": "Someone stands in the doorway",
}

# Three recipes from the sample items; new characters know them all, and the
# scroll asks for level 5. A trainer north-west of the spawn, well away from
# the chest, teaches the two sample spells: new characters know firebolt
# only, and mend comes at level 2 (three wolves) for less than the starting
# gold, so the first visit has a lesson to buy; it wears
# a violet coat of its own. An armsmaster west of it lists two skills (the
# drillmaster's strike and a passive one from level 3), so a player lacking
# both sees its skill shop; it wears ochre.
SHOP_DEFS = {
    # a key item: it is kept, never used up, and using it does nothing
    "scrolls/map-world_valdor.json": {"type": "scroll", "id": "map-world_valdor", "display_name": "Map of Valdor",
                                      "description": "The valley drawn with its named places.",
                                      "scroll_type": "keyitem", "target": "world_valdor", "base_price": 10},
    "npcs/armsmaster.json": {"id": "armsmaster", "display_name": "Armsmaster", "sprite_base": "npcs/armsmaster",
                             "behavior": {"ai": "stationary"}, "stats": {"speed": 1.0, "hp": 40},
                             "skill_shop": {"skills": [{"skill_id": "power_strike", "price": 20, "level_required": 1},
                                                       {"skill_id": "iron_skin", "price": 35, "level_required": 3}]}},
    "skills/iron_skin.json": {"id": "iron_skin", "name": "Iron Skin", "description": "Hardened by drill: a little more constitution.",
                              "skill_type": "passive", "required_level": 3, "stamina_cost": 0, "cooldown_ms": 0,
                              "range_tiles": 0, "aoe_radius": 0, "target_type": "self", "particle_emitter_id": "",
                              "effect_type": "stat_bonus", "effect_value": 0, "effect_duration_ms": 0,
                              "stat_modifier": "con", "modifier_value": 1, "sound_activate": "",
                              "sound_impact": "", "icon_id": "iron_skin"},
    "npcs/trainer.json": {"id": "trainer", "display_name": "Trainer", "sprite_base": "npcs/trainer",
                          "behavior": {"ai": "stationary"}, "stats": {"speed": 1.0, "hp": 25},
                          "spell_shop": {"spells": [{"spell_id": "Fire/firebolt", "price": 30, "level_required": 1},
                                                    {"spell_id": "Holy/mend", "price": 40, "level_required": 2}]}},
    "recipes/brew_blue_potion.json": {"type": "recipe", "id": "brew_blue_potion", "display_name": "Brew Blue Potion",
                                      "inputs": [{"item_id": "red_potion", "count": 2}],
                                      "output": {"type": "potion", "item_id": "blue_potion", "count": 1}},
    "recipes/fletch_arrows.json": {"type": "recipe", "id": "fletch_arrows", "display_name": "Fletch Arrows",
                                   "category": "fletching", "inputs": [{"item_id": "short_bow", "count": 1}],
                                   "output": {"type": "arrow", "item_id": "wood_arrow", "count": 20}},
    "recipes/scribe_strength.json": {"type": "recipe", "id": "scribe_strength", "display_name": "Scribe Strength",
                                     "category": "scribing", "level_required": 5,
                                     "inputs": [{"item_id": "blue_potion", "count": 3},
                                                {"item_id": "red_potion", "count": 1}],
                                     "output": {"type": "scroll", "item_id": "scroll_of_strength", "count": 1}},
}

# The stand-in's refusal keys for shops, trainers, crafting and chests.
SHOP_LOCALE = {
    "server.shop.not_open": "That shop is not open",
    "server.shop.not_tradeable": "That item cannot be sold",
    "server.shop.too_far": "The merchant is too far away",
    "server.shop.bad_item": "The merchant does not sell that",
    "server.shop.bad_quantity": "You cannot buy that many",
    "server.shop.bad_sell_quantity": "You do not have that many to sell",
    "server.shop.out_of_stock": "The merchant has no more of that",
    "server.shop.not_enough_gold": "You do not have enough gold",
    "server.shop.bag_full": "Your bag has no room for that",
    "server.shop.bad_slot": "There is nothing to sell there",
    "server.shop.cannot_sell": "The merchant will not buy that",
    "server.shop.purse_full": "Your purse cannot hold that much gold",
    "server.trainer.known": "You already know that",
    "server.trainer.level": "Your level is too low to learn that",
    "server.trainer.stats": "You do not meet its requirements",
    "server.trainer.book_full": "Your book has no room for more",
    "server.craft.unknown": "There is no such recipe",
    "server.craft.not_known": "You do not know that recipe",
    "server.craft.level": "Your level is too low for that recipe",
    "server.craft.stats": "You are not skilled enough for that recipe",
    "server.craft.materials": "You lack the materials",
    "server.craft.bag_full": "Your bag has no room for what you would make",
}

# Every file under the audited directories is referenced by a definition;
# the list stays for files kept on purpose.
AUDIT_IGNORE = """# Files under the audited content directories that no definition refers
# to but that are kept on purpose; one shell pattern per line (* stays
# within one directory).
# The default sound effects: the client names them itself.
sounds/default_*.ogg
"""

# The intro's pages: the story file names each page's text "body".
STORY = {
    "pages": [
        {"key": "valdor", "title": "Valdor",
         "body": "The valley of Valdor lies quiet between the hills.\n"
                 "Farmers work the western fields, and travellers rest by the road."},
        {"key": "wall", "title": "The wall",
         "body": "A stone wall divides the eastern fields, raised by hands long gone.\n"
                 "Nobody remembers who it kept out, or what it kept in."},
        {"key": "road", "title": "Your road",
         "body": "Walk the roads, meet the wanderers, and find your own way.\n"
                 "Press Begin to step into the valley."},
    ]
}


# NPC and enemy definitions; their spawn points (chunk-local tiles) below
# A flame that lights its tile: the torches beside the door, and what a map
# edit may place on a chunk.
TORCH = {
    "id": "torch", "display_name": "Torch", "shape": "point", "emit_rate": 18, "max_particles": 40,
    "vx_min": -4, "vx_max": 4, "vy_min": -4, "vy_max": 4, "vz_min": 20, "vz_max": 40,
    "particle_mode": "fire", "size_start": 4, "size_end": 1,
    "r_start": 255, "g_start": 170, "b_start": 60, "a_start": 230, "r_end": 200, "g_end": 60, "b_end": 20, "a_end": 0,
    "lifetime_min": 300, "lifetime_max": 700, "offset_z": 0.8, "additive_blend": 1,
    "light_radius": 5, "light_intensity": 0.9,
}

# Flames on a burning entity: what Firebolt's effect shows while it lasts.
BURNING = {
    "id": "burning", "display_name": "Burning", "shape": "circle", "emit_rate": 30, "max_particles": 60,
    "vx_min": -6, "vx_max": 6, "vy_min": -6, "vy_max": 6, "vz_min": 15, "vz_max": 35,
    "particle_mode": "fire", "size_start": 3, "size_end": 1,
    "r_start": 255, "g_start": 120, "b_start": 30, "a_start": 220, "r_end": 160, "g_end": 30, "b_end": 10, "a_end": 0,
    "lifetime_min": 200, "lifetime_max": 500, "offset_z": 0.5, "additive_blend": 1,
    "light_radius": 2, "light_intensity": 0.5,
}

NPCS = {
    "npcs/guard.json": {"id": "guard", "display_name": "Guard", "sprite_base": "npcs/guard",
                        "behavior": {"ai": "patrol"}, "stats": {"speed": 3.0, "hp": 60, "attack": 6},
                        "equipped_weapon": "short_sword"},
    "npcs/merchant.json": {"id": "merchant", "display_name": "Merchant", "sprite_base": "npcs/merchant",
                           "behavior": {"ai": "patrol"}, "stats": {"speed": 2.0, "hp": 30},
                           "shop": {"buy_rate": 0.5, "items": [
                               {"item_id": "short_sword", "item_type": 1, "price": 40},
                               {"item_id": "short_bow", "item_type": 1, "price": 55},
                               {"item_id": "wood_arrow", "item_type": 6, "price": 1},
                               {"item_id": "red_potion", "item_type": 3, "price": 12},
                               {"item_id": "blue_potion", "item_type": 3, "price": 15},
                               {"item_id": "leather_cap", "item_type": 2, "price": 20},
                               # the valley's map: whoever carries it reads the
                               # named places on the world map
                               {"item_id": "map-world_valdor", "item_type": 4, "price": 10}]}},
    "enemies/wolf.json": {"id": "wolf", "display_name": "Wolf", "sprite_base": "enemies/wolf",
                          "behavior": {"ai": "patrol"},
                          "stats": {"speed": 3.0, "hp": 20, "attack": 4, "aggro_range": 6, "leash_radius": 14,
                                    "range": 1.5, "xp_reward": 50, "gold_min": 2, "gold_max": 6},
                          "patrol_waypoints": [{"tx": 74, "ty": 40}, {"tx": 80, "ty": 44}],
                          "drop_table": [{"item_id": "red_potion", "drop_rate": 40},
                                         {"item_id": "wood_arrow", "drop_rate": 60}]},
}

# Items, spells and quests; each refers only to what this world defines.
# Paths are relative to the asset root; the value is the file's JSON.
DEFS = {
    "weapons/short_sword.json": {"type": "weapon", "id": "short_sword", "display_name": "Short Sword",
                                 "weapon_type": "sword", "sprite_base": "weapons/short_sword", "base_price": 40,
                                 "stats": {"damage_min": 3, "damage_max": 7, "attack_speed_ms": 800}},
    "weapons/short_bow.json": {"type": "weapon", "id": "short_bow", "display_name": "Short Bow",
                               "weapon_type": "bow", "sprite_base": "weapons/short_bow", "base_price": 55,
                               "range": 7,
                               "stats": {"damage_min": 2, "damage_max": 6, "attack_speed_ms": 1000}},
    "clothes/man/base-cloth.json": {"type": "clothes", "id": "base-cloth", "display_name": "Plain Clothes",
                                    "clothes_slot": "chest", "sprite_base": "clothes/man/base-cloth",
                                    "base_price": 0, "tradeable": False, "stats": {"defense": 1}},
    "clothes/man/leather_cap.json": {"type": "clothes", "id": "leather_cap", "display_name": "Leather Cap",
                                     "clothes_slot": "head", "sprite_base": "clothes/man/leather_cap",
                                     "base_price": 20, "stats": {"defense": 2, "weight": 0.5}},
    "potions/red_potion.json": {"type": "potion", "id": "red_potion", "display_name": "Red Potion",
                                "potion_type": "hp_restore", "base_price": 12,
                                "stats": {"effect_value": 25, "cooldown_sec": 2}},
    "potions/blue_potion.json": {"type": "potion", "id": "blue_potion", "display_name": "Blue Potion",
                                 "potion_type": "mana_restore", "base_price": 15,
                                 "stats": {"effect_value": 20, "cooldown_sec": 2}},
    "scrolls/scroll_of_strength.json": {"type": "scroll", "id": "scroll_of_strength",
                                        "display_name": "Scroll of Strength", "scroll_type": "stat_upgrade",
                                        "target": "str", "stat_amount": 1, "base_price": 30},
    "ammo/arrows/wood_arrow.json": {"type": "arrow", "id": "wood_arrow", "display_name": "Wooden Arrow",
                                    "arrow_type": "normal", "base_price": 1, "damage_bonus": 1},
    "spells/Fire/firebolt.json": {"type": "spell", "id": "Fire/firebolt", "display_name": "Firebolt",
                                  "school": "fire", "description": "A bolt of fire.",
                                  "stats": {"target_type": "enemy", "damage_min": 4, "damage_max": 9,
                                            "mana_cost": 6, "cooldown": 1.5, "range": 8,
                                            "is_projectile": True, "projectile_speed": 10},
                                  "status_effect": {"effect_key": "burning", "class": "debuff", "duration_ms": 3000,
                                                    "tick_interval_ms": 1000, "damage_per_tick": 1,
                                                    "particle_emitter_id": "burning"}},
    "spells/Holy/mend.json": {"type": "spell", "id": "Holy/mend", "display_name": "Mend",
                              "school": "holy", "description": "Closes wounds.",
                              "stats": {"target_type": "self", "heal_min": 6, "heal_max": 12, "mana_cost": 5,
                                        "cooldown": 3}},
    "quests/wolf_hunt.json": {"id": "wolf_hunt", "display_name": "Wolves at the Fields",
                              "description": "The guard wants the wolves east of the wall gone.",
                              "giver_npc": "guard", "turnin_npc": "guard", "level_min": 1,
                              "stages": [{"id": "hunt", "type": "kill", "target_id": "wolf", "required_count": 3,
                                          "description": "Drive off three wolves", "advances_to": "tell"},
                                         {"id": "tell", "type": "report", "target_id": "guard",
                                          "description": "Tell the guard", "advances_to": "COMPLETE"}],
                              "rewards": {"xp": 50, "gold": 20,
                                          "items": [{"item_id": "red_potion", "count": 2},
                                                    {"item_id": "wood_arrow", "count": 20}]}},
    "quests/merchant_supplies.json": {"id": "merchant_supplies", "display_name": "Supplies for the Merchant",
                                      "description": "The merchant needs potions for the road.",
                                      "giver_npc": "merchant", "prerequisite": "wolf_hunt",
                                      "stages": [{"id": "bring", "type": "collect", "target_id": "red_potion",
                                                  "required_count": 2, "description": "Bring two red potions",
                                                  "advances_to": "plateau"},
                                                 {"id": "plateau", "type": "reach_location",
                                                  "target_map": "world_valdor", "target_x": 17, "target_y": 90,
                                                  "description": "Look out from the landing",
                                                  "advances_to": "COMPLETE"}],
                              "rewards": {"xp": 80, "items": [{"item_id": "leather_cap", "count": 1}]}},
}

# The inventory icons: icons/<family dir>/<id>.png, shape and colour
ICONS = {
    "weapons/short_sword": ("blade", (200, 205, 215)),
    "weapons/short_bow": ("bow", (140, 95, 45)),
    "clothes/man/base-cloth": ("shirt", (150, 60, 50)),
    "clothes/man/leather_cap": ("cap", (120, 80, 45)),
    "potions/red_potion": ("bottle", (200, 40, 40)),
    "potions/blue_potion": ("bottle", (50, 80, 210)),
    "ammo/arrows/wood_arrow": ("arrow", (150, 110, 60)),
    "spells/Fire/firebolt": ("orb", (240, 120, 30)),
    "spells/Holy/mend": ("orb", (240, 230, 140)),
    "scrolls/scroll_of_strength": ("scroll", (225, 205, 150)),
    "gold": ("coins", (230, 190, 40)),
    "status/burning": ("flame", (240, 110, 30)),
}

SPAWNS = {
    (1, 1): [
        {"id": "guard_1", "type": "npc", "entity_id": "guard", "tile_x": 10, "tile_y": 4, "facing": "e",
         "respawn_ms": 0, "patrol": [{"tile_x": 10, "tile_y": 4}, {"tile_x": 18, "tile_y": 4}]},
        {"id": "merchant_1", "type": "npc", "entity_id": "merchant", "tile_x": 20, "tile_y": 20, "facing": "s",
         "respawn_ms": 0, "patrol": [{"tile_x": 20, "tile_y": 20}, {"tile_x": 20, "tile_y": 25}]},
    ],
    # a pack of three, each walking its own short round near the others
    (2, 1): [
        {"id": "wolf_1", "type": "enemy", "entity_id": "wolf", "tile_x": 8, "tile_y": 6, "facing": "w",
         "respawn_ms": 30000, "patrol": [{"tile_x": 8, "tile_y": 6}, {"tile_x": 11, "tile_y": 8}]},
        {"id": "wolf_2", "type": "enemy", "entity_id": "wolf", "tile_x": 12, "tile_y": 11, "facing": "w",
         "respawn_ms": 30000, "patrol": [{"tile_x": 12, "tile_y": 11}, {"tile_x": 14, "tile_y": 14}]},
        {"id": "wolf_3", "type": "enemy", "entity_id": "wolf", "tile_x": 16, "tile_y": 5, "facing": "sw",
         "respawn_ms": 30000, "patrol": [{"tile_x": 16, "tile_y": 5}, {"tile_x": 19, "tile_y": 7}]},
    ],
}


# The social side: a villager beside the spawn who talks (a two-node
# dialog whose texts are keys of en.json), and the stand-in's refusal keys
# for blocks, friends, parties, trades and talking.
SOCIAL_DEFS = {
    "npcs/villager.json": {"id": "villager", "display_name": "Villager", "sprite_base": "npcs/villager",
                           "behavior": {"ai": "stationary"}, "stats": {"speed": 1.0, "hp": 25},
                           "dialog": "villager_greeting"},
    "dialogs/villager_greeting.json": {
        "id": "villager_greeting", "npc": "villager", "start_node": "greet",
        "nodes": [{"id": "greet", "text": "dialog.villager.greet",
                   "responses": [{"keyword": "valley", "text": "dialog.villager.ask_valley", "goto_node": "valley"},
                                 {"keyword": "bye", "text": "dialog.villager.bye", "goto_node": ""}]},
                  {"id": "valley", "text": "dialog.villager.valley",
                   "responses": [{"keyword": "thanks", "text": "dialog.villager.thanks", "goto_node": ""}]}]},
}
SOCIAL_SPAWNS = {
    (1, 1): [{"id": "villager_1", "type": "npc", "entity_id": "villager", "tile_x": 18, "tile_y": 16, "facing": "w",
              "respawn_ms": 0},
             {"id": "trainer_1", "type": "npc", "entity_id": "trainer", "tile_x": 14, "tile_y": 12, "facing": "s",
              "respawn_ms": 0},
             {"id": "armsmaster_1", "type": "npc", "entity_id": "armsmaster", "tile_x": 11, "tile_y": 13, "facing": "e",
              "respawn_ms": 0}],
}
VILLAGER_COLOUR = (70, 140, 90)
TRAINER_COLOUR = (110, 70, 160)
ARMSMASTER_COLOUR = (170, 130, 60)
SHOP_ICONS = {"skills/iron_skin": ("orb", (150, 150, 160)), "scrolls/map-world_valdor": ("scroll", (205, 185, 130))}
SOCIAL_LOCALE = {
    "dialog.villager.greet": "Welcome to Valdor, traveller. The roads are quiet today.",
    "dialog.villager.ask_valley": "Tell me about the valley.",
    "dialog.villager.bye": "Farewell.",
    "dialog.villager.valley": "The wall splits the fields; wolves roam east of it. Keep to the roads at night.",
    "dialog.villager.thanks": "Thank you.",
    "server.block.added": "Blocked",
    "server.block.removed": "Unblocked",
    "server.block.bad_name": "That is not an account name",
    "server.block.self": "You cannot block yourself",
    "server.block.already": "That name is already blocked",
    "server.block.full": "Your block list is full",
    "server.block.not_blocked": "That name is not blocked",
    "server.friend.added": "Friend added",
    "server.friend.no_such_player": "There is no account of that name",
    "server.friend.self": "You cannot add yourself",
    "server.friend.list_full": "Your friends list is full",
    "server.friend.added_you": "Another player added you as a friend",
    "server.friend.already": "Already on your friends list",
    "server.party.no_player": "No player of that name is online",
    "server.party.self": "You cannot invite yourself",
    "server.party.target_in_party": "That player is already in a party",
    "server.party.not_leader": "Only the party leader can do that",
    "server.party.full": "The party is full",
    "server.party.invite_sent": "Party invitation sent: it waits 60 seconds for an answer",
    "server.party.declined": "Your party invitation was declined",
    "server.party.already_in_party": "You are already in a party",
    "server.party.blocked": "That player takes no party invitations from you",
    "server.party.bad_request": "That request was not understood",
    "server.party.not_member": "That player is not in your party",
    "server.party.not_in_party": "You are not in a party",
    "server.party.roll_timed_out": "You did not roll in time: it counts as a pass",
    "server.party.loot_on_ground": "Your bag is full: your winnings lie on the ground",
    "server.trade.no_player": "That player is not here",
    "server.trade.not_a_player": "You can trade only with other players",
    "server.trade.self": "You cannot trade with yourself",
    "server.trade.busy": "One of you is already trading",
    "server.trade.blocked": "That player takes no trade requests from you",
    "server.trade.too_far": "Stand closer to trade",
    "server.trade.not_saved": "The trade could not be saved, so nothing changed",
    "server.trade.not_tradeable": "That item cannot be traded",
    "server.trade.invite_expired": "The trade request lapsed before you answered it",
    "server.trade.gold_cut": "You hold less gold: your offer is all you have",
    "server.trade.request_sent": "Trade request sent: waiting for an answer",
    "server.trade.request_lapsed": "Your trade request lapsed unanswered",
    "server.trade.request_declined": "Your trade request was declined",
    "server.trade.done": "Trade complete: the goods are in your bag",
    "server.npc.too_far": "Come closer to talk",
    "server.npc.nothing_to_say": "Nothing to say to you.",
}


# Quests and skills: an elder beside the spawn who sends the player to the
# villager and back ("greet_villager", a talk-to stage, then a report), a
# scout beside the spawn who sends the player down the west road
# ("west_road", a reach-location stage the compass points at), a
# drillmaster whose skill shop lists one active skill, that skill and the
# passive one every new character knows, with their icons, and the
# stand-in's refusal keys for quests and learning.
# the west road's place the scout sends the player to: on the road, eleven
# tiles west of the spawn
WEST_ROAD_LOOKOUT = (37, 47)
JOURNAL_DEFS = {
    "npcs/elder.json": {"id": "elder", "display_name": "Elder", "sprite_base": "npcs/elder",
                        "behavior": {"ai": "stationary"}, "stats": {"speed": 1.0, "hp": 25}},
    "npcs/drillmaster.json": {"id": "drillmaster", "display_name": "Drillmaster", "sprite_base": "npcs/drillmaster",
                              "behavior": {"ai": "stationary"}, "stats": {"speed": 1.0, "hp": 40},
                              "skill_shop": {"skills": [{"skill_id": "power_strike", "price": 20,
                                                         "level_required": 1}]}},
    "quests/greet_villager.json": {"id": "greet_villager", "display_name": "A Word with the Villager",
                                   "description": "The elder wants news from the villager by the road.",
                                   "giver_npc": "elder", "turnin_npc": "elder", "level_min": 1,
                                   "stages": [{"id": "greet", "type": "talk_to", "target_id": "villager",
                                               "description": "Speak with the villager", "advances_to": "report"},
                                              {"id": "report", "type": "report", "target_id": "elder",
                                               "description": "Report back to the elder", "advances_to": "COMPLETE"}],
                                   "rewards": {"xp": 40, "gold": 15}},
    "npcs/scout.json": {"id": "scout", "display_name": "Scout", "sprite_base": "npcs/scout",
                        "behavior": {"ai": "stationary"}, "stats": {"speed": 1.0, "hp": 25}},
    "quests/west_road.json": {"id": "west_road", "display_name": "Down the West Road",
                              "description": "The scout wants to know whether the west road is clear.",
                              "giver_npc": "scout", "turnin_npc": "scout", "level_min": 1,
                              "stages": [{"id": "look", "type": "reach_location", "target_map": MAP_ID,
                                          "target_x": WEST_ROAD_LOOKOUT[0], "target_y": WEST_ROAD_LOOKOUT[1],
                                          "target_radius": 3, "description": "Walk down the west road",
                                          "advances_to": "COMPLETE"}],
                              "rewards": {"xp": 20, "gold": 5}},
    "skills/power_strike.json": {"id": "power_strike", "name": "Power Strike",
                                 "description": "A heavy blow that costs stamina.", "skill_type": "active",
                                 "required_level": 1, "stamina_cost": 10, "cooldown_ms": 1500, "range_tiles": 1,
                                 "aoe_radius": 0, "target_type": "enemy", "particle_emitter_id": "",
                                 "effect_type": "damage", "effect_value": 8, "effect_duration_ms": 0,
                                 "stat_modifier": "", "modifier_value": 0, "sound_activate": "",
                                 "sound_impact": "", "icon_id": "power_strike"},
    "skills/stealth.json": {"id": "stealth", "name": "Stealth", "description": "Always a little harder to notice.",
                            "skill_type": "passive", "required_level": 1, "stamina_cost": 0, "cooldown_ms": 0,
                            "range_tiles": 0, "aoe_radius": 0, "target_type": "self", "particle_emitter_id": "",
                            "effect_type": "stat_bonus", "effect_value": 0, "effect_duration_ms": 0,
                            "stat_modifier": "dex", "modifier_value": 1, "sound_activate": "",
                            "sound_impact": "", "icon_id": "stealth"},
}
JOURNAL_SPAWNS = {
    (1, 1): [{"id": "elder_1", "type": "npc", "entity_id": "elder", "tile_x": 14, "tile_y": 15, "facing": "e",
              "respawn_ms": 0},
             {"id": "drillmaster_1", "type": "npc", "entity_id": "drillmaster", "tile_x": 17, "tile_y": 18,
              "facing": "n", "respawn_ms": 0},
             {"id": "scout_1", "type": "npc", "entity_id": "scout", "tile_x": 18, "tile_y": 14, "facing": "s",
              "respawn_ms": 0}],
}
JOURNAL_FIGURES = {"npcs/elder": (150, 140, 170), "npcs/drillmaster": (160, 70, 60), "npcs/scout": (70, 120, 80)}
JOURNAL_ICONS = {"skills/power_strike": ("blade", (230, 120, 60)), "skills/stealth": ("orb", (90, 90, 120))}
JOURNAL_LOCALE = {
    "server.quest.not_offered": "That quest was not offered to you",
    "server.quest.cannot_accept": "You cannot take that quest now",
    "server.quest.giver_too_far": "Stand closer to the quest giver",
    "server.quest.not_in_log": "That quest is not in your log",
    "server.skill.not_offered": "That skill was not offered to you",
    "server.skill.already_known": "You already know that skill",
    "server.skill.level_too_low": "Your level is too low for that skill",
    "server.skill.stats_too_low": "You do not meet that skill's requirements",
    "server.skill.trainer_too_far": "Stand closer to the trainer",
    "server.skill.not_enough_gold": "Not enough gold",
    "server.skill.book_full": "Your skill book is full",
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)


def dump(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":")) + "\n"


def wav(samples):
    """16-bit mono PCM WAV bytes of samples in -1..1 at AUDIO_RATE."""
    data = b"".join(struct.pack("<h", int(round(max(-1.0, min(1.0, v)) * 32767))) for v in samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, AUDIO_RATE, AUDIO_RATE * 2, 2, 16) + b"data" +
            struct.pack("<I", len(data)) + data)


def held_notes(seconds, notes):
    """Notes held for the whole track, eased in and out over 50 ms so the
    loop joins without a click."""
    n = int(seconds * AUDIO_RATE)
    ease = int(0.05 * AUDIO_RATE)
    out = []
    for i in range(n):
        env = min(1.0, i / ease, (n - 1 - i) / ease)
        out.append(env * sum(a * math.sin(2 * math.pi * f * i / AUDIO_RATE) for f, a in notes))
    return out


def glide(seconds, f0, f1, amp):
    """A tone gliding from f0 to f1 Hz, dying away."""
    n = int(seconds * AUDIO_RATE)
    out, phase = [], 0.0
    for i in range(n):
        t = i / n
        phase += 2 * math.pi * (f0 + (f1 - f0) * t) / AUDIO_RATE
        out.append(amp * (1.0 - t) ** 2 * min(1.0, i / 64.0) * math.sin(phase))
    return out


def write_ogg(path, samples, serial):
    """Encodes samples to Ogg Vorbis at path; a fixed serial keeps the bytes
    the same from run to run."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "tone.wav")
        with open(src, "wb") as f:
            f.write(wav(samples))
        subprocess.run(["oggenc", "-Q", "-q", "0", "--serial", str(serial), "-o", path, src], check=True)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "assets"
    mdir = os.path.join(root, "maps", MAP_ID)
    meta = {
        "id": MAP_ID,
        "display_name": "Valdor",
        "chunk_grid_w": GRID,
        "chunk_grid_h": GRID,
        "origin_cx": 0,
        "origin_cy": 0,
        "max_height": 4,
        "projection": "classic",
        "default_spawn": {"cx": 1, "cy": 1, "tile_x": 16, "tile_y": 16, "facing": "s"},
        "default_music": MUSIC_TRACKS[MUSIC_WEST][1],
        "tilesets": {
            "ground": [{"id": i, "name": n, "asset": "tiles/%s.png" % n, "move_cost": 1,
                        "blocking": 1 if n == "water" else 0} for i, (n, _) in enumerate(TERRAINS)],
            "overlay": [],
        },
    }
    write(os.path.join(mdir, "map.json"), json.dumps(meta, sort_keys=True, indent=1) + "\n")
    # the stand-in colours its picture of the map by ground id (its own
    # data, outside maps/ so clients do not fetch it at start)
    write(os.path.join(root, "server", MAP_ID, "ground_colors.json"),
          json.dumps({str(i): list(rgb) for i, (_, rgb) in enumerate(TERRAINS)}, sort_keys=True, indent=1) + "\n")
    for cy in range(GRID):
        for cx in range(GRID):
            write(os.path.join(mdir, "%d_%d.json" % (cx, cy)), dump(chunk_json(cx, cy, SPAWNS.get((cx, cy), []) + SOCIAL_SPAWNS.get((cx, cy), []) +
                                                                     JOURNAL_SPAWNS.get((cx, cy), []))))
    for rel, d in (list(NPCS.items()) + list(DEFS.items()) + list(SOCIAL_DEFS.items()) + list(JOURNAL_DEFS.items()) +
                   list(SHOP_DEFS.items())):
        write(os.path.join(root, rel), json.dumps(d, sort_keys=True, indent=1) + "\n")
    skin = (90, 110, 170)
    actions = ("walk", "stop", "attack", "death")
    write_sprite_set(root, "players/man", "man", actions,
                     lambda action: lambda d, f, x, y: figure_pixel(d, f, x, y, skin, None, action))
    def man_in(rgb, action):
        return lambda d, f, x, y: figure_pixel(d, f, x, y, rgb, None, action)
    write_sprite_set(root, "npcs/guard", "guard", actions,
                     lambda action: lambda d, f, x, y: guard_pixel(d, f, x, y, action, man_in((120, 120, 130), action)))
    write_sprite_set(root, "npcs/merchant", "merchant", actions,
                     lambda action: lambda d, f, x, y: merchant_pixel(d, f, x, y, action, man_in((150, 110, 40), action)))
    write_sprite_set(root, "enemies/wolf", "wolf", actions,
                     lambda action: lambda d, f, x, y: wolf_pixel(d, f, x, y, action), WOLF_CELL)
    write_sprite_set(root, "npcs/villager", "villager", actions,
                     lambda action: lambda d, f, x, y: figure_pixel(d, f, x, y, VILLAGER_COLOUR, None, action))
    write_sprite_set(root, "npcs/trainer", "trainer", actions,
                     lambda action: lambda d, f, x, y: figure_pixel(d, f, x, y, TRAINER_COLOUR, None, action))
    write_sprite_set(root, "npcs/armsmaster", "armsmaster", actions,
                     lambda action: lambda d, f, x, y: figure_pixel(d, f, x, y, ARMSMASTER_COLOUR, None, action))
    for base, rgb in JOURNAL_FIGURES.items():
        write_sprite_set(root, base, base.rsplit("/", 1)[1], actions,
                         lambda action, rgb=rgb: lambda d, f, x, y: figure_pixel(d, f, x, y, rgb, None, action))
    write_objects(root)
    worn = {"base-cloth": (150, 60, 50), "leather_cap": None}
    for item, cloth in worn.items():
        if cloth:
            cell = lambda action, cloth=cloth: lambda d, f, x, y: figure_pixel(d, f, x, y, skin, cloth, action)
        else:
            # a cap: only the top of the head, the rest of the cell clear
            cell = lambda action: lambda d, f, x, y: ((120, 80, 45, 255) if y <= 8 + ((f % 2) if action == "walk" else 0)
                                                      and figure_pixel(d, f, x, y, skin, None, action)[3] else (0, 0, 0, 0))
        write_sprite_set(root, "clothes/man/" + item, item, ("walk", "stop", "attack"), cell)
    for item, kind in (("short_sword", "sword"), ("short_bow", "bow")):
        write_sprite_set(root, "weapons/" + item, item, ("walk", "stop", "attack"),
                         lambda action, kind=kind: lambda d, f, x, y: weapon_pixel(kind, d, f, x, y, action))
    for potion, rgb in (("red_potion", (200, 40, 40)), ("blue_potion", (50, 80, 210))):
        write(os.path.join(root, "potions", potion, potion + ".png"), icon_png("bottle", rgb))
    for scroll, rgb in (("scroll_of_strength", (225, 205, 150)), ("map-world_valdor", (205, 185, 130))):
        write(os.path.join(root, "scrolls", scroll, scroll + ".png"), icon_png("scroll", rgb))
    # the effect a cast shows on its target: spells/<id>/<name>.png and .txt
    for spell, pixel in (("Fire/firebolt", firebolt_fx_pixel), ("Holy/mend", mend_fx_pixel)):
        base = os.path.join(root, "spells", spell, spell.split("/", 1)[1])
        write(base + ".png", png(EFFECT_CELL[0] * EFFECT_FRAMES, EFFECT_CELL[1],
                                 lambda x, y, pixel=pixel: pixel(x // EFFECT_CELL[0], x % EFFECT_CELL[0], y)))
        write(base + ".txt", descriptor(EFFECT_FRAME_MS, EFFECT_FRAMES, EFFECT_CELL, EFFECT_FOOT))
    write_ground_sprites(root)
    for rel, (shape, rgb) in list(ICONS.items()) + list(JOURNAL_ICONS.items()) + list(SHOP_ICONS.items()):
        write(os.path.join(root, "icons", rel + ".png"), icon_png(shape, rgb))
    for name, rgb in TERRAINS:
        write(os.path.join(root, "tiles", name + ".png"), textured_tile(rgb, TEXTURES[name]))
    water = dict(TERRAINS)["water"]
    write(os.path.join(root, "tiles", "water_anim.png"), water_strip(water, TEXTURES["water"]))
    animated = [{"tile_id": [n for n, _ in TERRAINS].index("water"), "asset": "tiles/water_anim.png",
                 "frame_count": WATER_FRAMES, "frame_ms": WATER_FRAME_MS}]
    write(os.path.join(root, "tiles", "animated_tiles.json"), json.dumps(animated, sort_keys=True, indent=1) + "\n")
    write(os.path.join(root, "images", "loading_screen.png"), backdrop_png((40, 52, 84), (120, 96, 64)))
    write(os.path.join(root, "images", "login_screen.png"), backdrop_png((28, 40, 70), (90, 110, 80)))
    # the HUD's PvP-zone indicator, where the client asks for "ui/pvp_indicator.png"
    write(os.path.join(root, "ui", "pvp_indicator.png"), png(PVP_INDICATOR_SIZE, PVP_INDICATOR_SIZE, pvp_indicator_pixel))
    music_index = {"tracks": [{"id": 0, "name": "(default)", "asset": ""}] +
                   [{"id": i, "name": n, "asset": a} for i, (n, a) in sorted(MUSIC_TRACKS.items())]}
    write(os.path.join(root, "musics", "music_index.json"), json.dumps(music_index, sort_keys=True, indent=1) + "\n")
    serial = 1000
    for rel, (seconds, notes) in sorted(MUSIC_TONES.items()):
        serial += 1
        write_ogg(os.path.join(root, rel), held_notes(seconds, notes), serial)
    for name, (seconds, f0, f1, amp) in sorted(SOUNDS.items()):
        serial += 1
        write_ogg(os.path.join(root, "sounds", "default_%s.ogg" % name), glide(seconds, f0, f1, amp), serial)
    write(os.path.join(root, "particles", "torch.json"), json.dumps(TORCH, sort_keys=True, indent=1) + "\n")
    write(os.path.join(root, "particles", "burning.json"), json.dumps(BURNING, sort_keys=True, indent=1) + "\n")
    write(os.path.join(root, ".auditignore"), AUDIT_IGNORE)
    write(os.path.join(root, "locale", "en.json"),
          json.dumps(dict(LOCALE, **SOCIAL_LOCALE, **JOURNAL_LOCALE, **SHOP_LOCALE), sort_keys=True, indent=1) + "\n")
    write(os.path.join(root, "intro", "story.json"), json.dumps(STORY, sort_keys=True, indent=1) + "\n")


if __name__ == "__main__":
    main()
