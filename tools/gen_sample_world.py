#!/usr/bin/env python3
"""Writes the sample world under assets/: the map "world_valdor" (map.json
and its 3x3 chunk files), the diamond ground tiles, the walking figure of
"players/man" and its base cloth, the English locale and the intro story.

Deterministic: the same run writes the same bytes (no time stamps, fixed
zlib level, sorted JSON keys), so a second run reproduces the committed
files. Standard library only.

Usage: tools/gen_sample_world.py [assets-dir]   (default: assets)
"""
import json
import os
import struct
import sys
import zlib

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

# the collision wall: world column WALL_X, rows WALL_Y0..WALL_Y1
WALL_X = 56
WALL_Y0, WALL_Y1 = 36, 60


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


def diamond_tile(rgb):
    w, h = 64, 32

    def px(x, y):
        dx = abs(x + 0.5 - w / 2) / (w / 2)
        dy = abs(y + 0.5 - h / 2) / (h / 2)
        if dx + dy > 1.0:
            return (0, 0, 0, 0)
        shade = 0.85 if (x // 8 + y // 4) % 2 else 1.0
        edge = 0.7 if dx + dy > 0.92 else 1.0
        return tuple(min(255, int(c * shade * edge)) for c in rgb) + (255,)
    return png(w, h, px)


# direction steps 0 n .. 7 nw, as screen offsets of the facing mark
FACE = [(0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1)]


def figure_strip(frames, body, cloth, action):
    """A strip of 8 directions (rows) x frames (columns) of 32x48 cells: a
    round head, a body, legs that swing while walking and a mark on the side
    the figure faces; cloth is drawn over the body when given."""
    cw, ch = 32, 48

    def px(x, y):
        d, f = y // ch, x // cw
        lx, ly = x % cw, y % ch
        bob = (1 if f % 2 else 0) if action == "walk" else 0
        if action == "death":
            # lying figure, sinking frame by frame
            if 30 + f <= ly <= 36 + f and 4 <= lx <= 27:
                return body + (255,)
            return (0, 0, 0, 0)
        fx, fy = FACE[d]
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
    return png(cw * frames, ch * 8, px)


def chunk_json(cx, cy, spawns):
    ground, collision, segments = [], [], []
    for ly in range(CHUNK):
        for lx in range(CHUNK):
            wx, wy = cx * CHUNK + lx, cy * CHUNK + ly
            g = 0
            if wy in (47, 48) or wx in (47, 48):
                g = 1  # dirt roads through the centre
            if 70 <= wx <= 80 and 10 <= wy <= 20:
                g = 4  # sand
            if 12 <= wx <= 22 and 70 <= wy <= 82:
                g = 2  # stone plateau
            blocked = 0
            if wx == WALL_X and WALL_Y0 <= wy <= WALL_Y1:
                g, blocked = 2, 1
            if 20 <= wx <= 30 and 20 <= wy <= 28:
                g, blocked = 3, 1  # a pond
            if wx in (0, GRID * CHUNK - 1) or wy in (0, GRID * CHUNK - 1):
                blocked = 1  # the edge of the world
            ground.append(g)
            collision.append(blocked)
            if 12 <= wx <= 22 and 70 <= wy <= 82:
                segments.append([[0, 1]])
            else:
                segments.append([])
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
        "music": [0] * (CHUNK * CHUNK),
        "slope_enabled": 0,
        "safe": 1 if (cx, cy) == (1, 1) else 0,
        "dark_place": 0,
        "tile_safe": [-1] * (CHUNK * CHUNK),
        "tile_dark": [-1] * (CHUNK * CHUNK),
        "travel_points": [],
        "spawn_points": spawns,
        "static_objects": [],
        "map_objects": [],
        "emitters": [],
    }


LOCALE = {
    "_meta": {"name": "English", "plural": "n != 1"},
    "zone.world_valdor.name": "Valdor",
    "server.login.bad_credentials": "Wrong account name or password",
    "server.login.bad_request": "The login request was incomplete",
    "server.login.busy": "The server is busy, try again",
    "server.account.name_taken": "That account name is taken",
    "server.account.bad_name": "Account names are 3 to 32 letters, digits or underscores",
    "server.account.bad_password": "Passwords are 6 to 64 characters",
    "server.chat.unknown_player": "No player of that name is online",
    "server.chat.refused": "That message cannot be sent",
    "server.mod.not_allowed": "You are not a moderator",
    "server.session.taken_over": "Logged in from another place",
}

STORY = {
    "pages": [
        {"title": "Valdor", "text": "The valley of Valdor lies quiet between the hills."},
        {"title": "The wall", "text": "A stone wall divides the eastern fields, raised by hands long gone."},
        {"title": "Your road", "text": "Walk the roads, meet the wanderers, and find your own way."},
    ]
}


# NPC and enemy definitions; their spawn points (chunk-local tiles) below
NPCS = {
    "npcs/guard.json": {"id": "guard", "display_name": "Guard", "sprite_base": "npcs/guard",
                        "behavior": {"ai": "patrol"}, "stats": {"speed": 3.0, "hp": 60, "attack": 6}},
    "npcs/merchant.json": {"id": "merchant", "display_name": "Merchant", "sprite_base": "npcs/merchant",
                           "behavior": {"ai": "patrol"}, "stats": {"speed": 2.0, "hp": 30}},
    "enemies/wolf.json": {"id": "wolf", "display_name": "Wolf", "sprite_base": "enemies/wolf",
                          "behavior": {"ai": "patrol"}, "stats": {"speed": 3.0, "hp": 20, "attack": 4},
                          "patrol_waypoints": [{"tx": 74, "ty": 40}, {"tx": 80, "ty": 44}]},
}
SPAWNS = {
    (1, 1): [
        {"id": "guard_1", "type": "npc", "entity_id": "guard", "tile_x": 10, "tile_y": 4, "facing": "e",
         "respawn_ms": 0, "patrol": [{"tile_x": 10, "tile_y": 4}, {"tile_x": 18, "tile_y": 4}]},
        {"id": "merchant_1", "type": "npc", "entity_id": "merchant", "tile_x": 20, "tile_y": 20, "facing": "s",
         "respawn_ms": 0, "patrol": [{"tile_x": 20, "tile_y": 20}, {"tile_x": 20, "tile_y": 25}]},
    ],
    (2, 1): [
        {"id": "wolf_1", "type": "enemy", "entity_id": "wolf", "tile_x": 8, "tile_y": 6, "facing": "w",
         "respawn_ms": 30000},
    ],
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)


def dump(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":")) + "\n"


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
        "tilesets": {
            "ground": [{"id": i, "name": n, "asset": "tiles/%s.png" % n, "move_cost": 1,
                        "blocking": 1 if n == "water" else 0} for i, (n, _) in enumerate(TERRAINS)],
            "overlay": [],
        },
    }
    write(os.path.join(mdir, "map.json"), json.dumps(meta, sort_keys=True, indent=1) + "\n")
    for cy in range(GRID):
        for cx in range(GRID):
            write(os.path.join(mdir, "%d_%d.json" % (cx, cy)), dump(chunk_json(cx, cy, SPAWNS.get((cx, cy), []))))
    for rel, d in NPCS.items():
        write(os.path.join(root, rel), json.dumps(d, sort_keys=True, indent=1) + "\n")
    looks = {"npcs/guard": (120, 120, 130), "npcs/merchant": (150, 110, 40), "enemies/wolf": (100, 90, 80)}
    for base, rgb in looks.items():
        for action, frames in (("walk", 8), ("stop", 1), ("attack", 4), ("death", 4)):
            write(os.path.join(root, base, action + ".png"), figure_strip(frames, rgb, None, action))
    for name, rgb in TERRAINS:
        write(os.path.join(root, "tiles", name + ".png"), diamond_tile(rgb))
    skin = (90, 110, 170)
    for action, frames in (("walk", 8), ("stop", 1), ("attack", 4), ("death", 4)):
        write(os.path.join(root, "players", "man", action + ".png"), figure_strip(frames, skin, None, action))
    for action, frames in (("walk", 8), ("stop", 1), ("attack", 4)):
        write(os.path.join(root, "clothes", "man", "base-cloth", action + ".png"),
              figure_strip(frames, skin, (150, 60, 50), action))
    write(os.path.join(root, "locale", "en.json"), json.dumps(LOCALE, sort_keys=True, indent=1) + "\n")
    write(os.path.join(root, "intro", "story.json"), json.dumps(STORY, sort_keys=True, indent=1) + "\n")


if __name__ == "__main__":
    main()
