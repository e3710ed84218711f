#!/usr/bin/env python3
"""Independent reader of an image header file and one block stream.

Usage: read_image.py HEADER STREAM BLOCK_SIZE OUT

Prints the header and its stream descriptors as text lines and writes every block of
the stream to OUT as an 8-byte little-endian block number followed by the block's
bytes, in stream order. Exits non-zero, with a reason on stderr, on damaged input.
"""
import struct
import sys

TAG = b"BLOCKS0.0.01"
END = 0xFFFFFFFFFFFFFFFF


def fail(why):
    sys.stderr.write(why + "\n")
    sys.exit(2)


def records(data, pos):
    while pos < len(data):
        if pos + 8 > len(data):
            fail("record head cut at %d" % pos)
        rtype, length = struct.unpack_from("<II", data, pos)
        pos += 8
        if rtype in (5, 0x1008, 0x1009):
            payload = b""
            if rtype != 5:
                payload = data[pos:pos + length]
                pos += length
        else:
            if pos + length > len(data):
                fail("record %#x cut" % rtype)
            payload = data[pos:pos + length]
            pos += length
        yield rtype, payload


def read_header(path):
    data = open(path, "rb").read()
    if data[:4] != b"IMGC" or struct.unpack_from("<I", data, 4)[0] != 1:
        fail("bad tag or version")
    out = []
    stream = None
    for rtype, payload in records(data, 8):
        if rtype in (0, 1, 2):
            out.append("%s %s" % (("name", "creator", "comment")[rtype], payload.hex()))
        elif rtype == 4:
            day, month, year, hour, minute, second = struct.unpack("<BBHBBB", payload)
            out.append("date %d %d %d %d %d %d" % (day, month, year, hour, minute, second))
        elif rtype == 5:
            stream = {"incomplete": 1, "filters": [], "seen": 0}
        elif stream is not None:
            if rtype == 0x1000:
                stream["name"] = payload.hex()
            elif rtype in (0x1001, 0x1002, 0x1003, 0x1004):
                stream[{0x1001: "start", 0x1002: "length", 0x1003: "blocks", 0x1004: "highest"}[rtype]] = \
                    struct.unpack("<Q", payload)[0]
            elif rtype == 0x1007:
                stream["type"] = struct.unpack("<I", payload)[0]
            elif rtype == 0x1005:
                stream["filters"].append(payload.decode("latin-1"))
            elif rtype == 0x1009:
                stream["seen"] = 1
            elif rtype == 0x1008:
                out.append("stream %s start=%d length=%d blocks=%d type=%d highest=%d incomplete=%d filters=%s" % (
                    stream.get("name", ""), stream.get("start", 0), stream.get("length", 0),
                    stream.get("blocks", 0), stream.get("type", 0), stream.get("highest", 0),
                    stream["seen"], ",".join(stream["filters"])))
                stream = None
    return out


def check_word(record):
    total = sum(struct.unpack("<11H", record))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def read_stream(path, block_size, out_path):
    data = open(path, "rb").read()
    pos = 0
    blocks = 0
    with open(out_path, "wb") as out:
        while True:
            record = data[pos:pos + 22]
            if len(record) < 22 or record[:12] != TAG:
                fail("sync record expected at %d" % pos)
            if check_word(record) != 0:
                fail("check word of sync record at %d" % pos)
            block = struct.unpack_from("<Q", record, 12)[0]
            pos += 22
            if block == END:
                if pos != len(data):
                    fail("bytes after the end record")
                return blocks
            while pos < len(data) and data[pos:pos + 4] != TAG[:4]:
                count = struct.unpack_from("<I", data, pos)[0]
                pos += 4
                if count > 0x10000:
                    fail("run count %d" % count)
                for _ in range(count):
                    chunk = data[pos:pos + block_size]
                    if len(chunk) < block_size:
                        fail("block cut")
                    out.write(struct.pack("<Q", block) + chunk)
                    block += 1
                    blocks += 1
                    pos += block_size


def main():
    header, stream, block_size, out_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    for line in read_header(header):
        print(line)
    print("blocks %d" % read_stream(stream, block_size, out_path))


if __name__ == "__main__":
    main()
