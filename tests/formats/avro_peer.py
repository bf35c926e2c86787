#!/usr/bin/python3
"""The Avro peer of the container tests: Debian's python3-avro writes and
reads container files, and checks what avrocat (Debian's avro-bin, the C
library) prints. Run as:
  avro_peer.py records SCHEMA N OUT.json           the test records as JSON
  avro_peer.py write SCHEMA N CODEC OUT.avro       the same records, as a container
  avro_peer.py write-json SCHEMA IN.json OUT.avro  the records of a JSON array
  avro_peer.py read DATA.avro                      a container's records as JSON
  avro_peer.py check-avrocat SCHEMA EXPECTED.json AVROCAT_OUTPUT
Fixed and bytes values travel as Latin-1 text in JSON."""
import json
import sys

import avro.datafile
import avro.io
import avro.schema


def record(i):
    return {
        "id": i * 7919 - 10**12,
        "small": (i * 31) % 2000 - 1000,
        "ratio": i / 7.0,
        "half": (i % 8) / 4.0,
        "name": "n\u00e9 %d" % i,
        "flag": i % 2 == 0,
        "opt": None if i % 3 == 0 else "o%d" % i,
        "color": ["RED", "GREEN", "BLUE"][i % 3],
        "nums": list(range(i % 5)),
        "attrs": {"k%d" % j: "v%d" % (i + j) for j in range(i % 3)},
        "code": "c%03d" % (i % 1000),
        "inner": {"x": i * 0.5, "when": 1700000000000000 + i},
    }


def to_avro(schema, value):
    """JSON values to what the library writes: Latin-1 text to bytes."""
    t = schema.type
    if t in ("fixed", "bytes"):
        return value.encode("latin-1")
    if t == "record":
        return {f.name: to_avro(f.type, value[f.name]) for f in schema.fields}
    if t == "array":
        return [to_avro(schema.items, v) for v in value]
    if t == "map":
        return {k: to_avro(schema.values, v) for k, v in value.items()}
    if t == "union":
        for branch in schema.schemas:
            if branch.type == "null" and value is None:
                return None
            if branch.type != "null" and value is not None:
                return to_avro(branch, value)
    return value


def to_json(value):
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, dict):
        return {k: to_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    return value


def unwrap(schema, value):
    """avrocat's JSON encoding to plain values: unions are {"type": value}."""
    t = schema.type
    if t == "union":
        if value is None:
            return None
        (name, inner), = value.items()
        for branch in schema.schemas:
            if getattr(branch, "fullname", branch.type) == name or branch.type == name:
                return unwrap(branch, inner)
        raise ValueError("no branch %s" % name)
    if t == "record":
        return {f.name: unwrap(f.type, value[f.name]) for f in schema.fields}
    if t == "array":
        return [unwrap(schema.items, v) for v in value]
    if t == "map":
        return {k: unwrap(schema.values, v) for k, v in value.items()}
    return value


def main():
    mode = sys.argv[1]
    if mode == "records":
        with open(sys.argv[4], "w") as out:
            json.dump([record(i) for i in range(int(sys.argv[3]))], out)
    elif mode == "write":
        schema = avro.schema.parse(open(sys.argv[2]).read())
        with open(sys.argv[5], "wb") as out:
            writer = avro.datafile.DataFileWriter(out, avro.io.DatumWriter(), schema, codec=sys.argv[4])
            for i in range(int(sys.argv[3])):
                writer.append(to_avro(schema, record(i)))
            writer.close()
    elif mode == "write-json":
        schema = avro.schema.parse(open(sys.argv[2]).read())
        with open(sys.argv[4], "wb") as out:
            writer = avro.datafile.DataFileWriter(out, avro.io.DatumWriter(), schema)
            for value in json.load(open(sys.argv[3])):
                writer.append(to_avro(schema, value))
            writer.close()
    elif mode == "read":
        with open(sys.argv[2], "rb") as f:
            reader = avro.datafile.DataFileReader(f, avro.io.DatumReader())
            json.dump([to_json(r) for r in reader], sys.stdout)
            reader.close()
    elif mode == "check-avrocat":
        schema = avro.schema.parse(open(sys.argv[2]).read())
        expected = json.load(open(sys.argv[3]))
        got = [unwrap(schema, json.loads(line)) for line in open(sys.argv[4]) if line.strip()]
        if len(got) != len(expected):
            print("count %d, expected %d" % (len(got), len(expected)))
            return 1
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                print("record %d: %r != %r" % (i, g, e))
                return 1
        print("same %d" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
