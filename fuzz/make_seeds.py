#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<name>/.

Each seed is a well-formed input in the layout its harness reads (integers
as one tag byte, texts ended by a 0x00 byte), so that the smoke runs start
from the interesting paths. Run it again after changing a harness layout."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc(data):
    value = 0xFFFF
    for byte in data:
        t = (value ^ byte) & 0xFF
        for _ in range(8):
            t = (t >> 1) ^ 0x8408 if t & 1 else t >> 1
        value = (value >> 8) ^ t
    return value


def frame(status, payload):
    body = bytes([0xFF, 0x03, 0x80, 0x31, status, len(payload)]) + bytes(payload)
    check = crc(body)
    tail = bytes(body[4:]) + bytes([check >> 8, check & 0xFF])
    stuffed = bytearray()
    for byte in tail:
        stuffed += bytes([0x7D, byte - 0x20]) if byte in (0x7D, 0x7E) else bytes([byte])
    return b"\x7e" + body[:4] + bytes(stuffed) + b"\x7e"


def number(value):
    if 0 <= value < 0x80:
        return bytes([value])
    return b"\xff" + struct.pack("<i", value)


def texts(*items):
    return b"".join(item.encode("latin-1") + b"\0" for item in items)


def numbers(*values):
    return b"".join(number(v) for v in values)


SEEDS = {
    "frame_receiver": {
        "version_reply": frame(0, [0x65, 0x00]),
        "block_reply": frame(0, list(range(0x70, 0x84))),
        "stuffed_payload": frame(0, [0x7D, 0x7E, 0x54]),
        "status_reply": frame(146, []),
        "noise_then_serial": b"\x01\x02\x03" + frame(0, [0x11, 0x22, 0x33, 0x44, 0x00]),
        "empty_frame": b"\x7e\x7e",
        "lone_escape": b"\x7e\xff\x03\x80\x31\x00\x00\x7d\x7e",
        "cut_reply": frame(0, [0x65, 0x00])[:-3],
    },
    "card_content": {
        "date_mode_0": bytes([0x34, 0x12, 0x00, 0x04, 0, 0, 0, 5, 0, 0x34, 0x6E, 0x60, 0x00, 0, 0]) + bytes(33),
        "date_mode_2": bytes([0xCD, 0xAB, 0x01, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x34, 0x6E, 0x60, 0x00, 0x10]) + bytes(34),
        "clock_card": bytes([0, 0, 0x21, 0xA0, 0, 0, 0, 1]) + bytes(40),
    },
    "event_log": {
        "three_records": bytes([0x34, 0x12, 0x65, 0x00, 0x03, 0x00, 0x77, 0x00, 0, 0, 0, 0, 0, 0, 0, 0])
        + b"\x40"
        + bytes([0, 0, 0, 7, 0x34, 0x6E, 0x60, 0x00]) * 2
        + bytes([0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]),
        "count_in_word": bytes([0, 0, 0xFF, 0xFF, 0x00, 0x80, 0, 0, 0x10, 0x27]) + bytes(6) + b"\x10",
    },
    "number_texts": {
        "date_time": texts("26-03-14") + b"12:30:58",
        "hex_prefix": texts("  0x7fffffff") + b"1-2-3",
        "saturating": texts("-99999999999") + b"-2147483648:4294967296",
        "long_piece": texts("0000000000000000000012-7") + b"  ::--",
    },
    "key_text": {
        "plain_key": texts("A0A1A2A3A4A5") + bytes([1, 2, 3, 4, 5]) + numbers(4, 0, 1) + texts("FFFFFFFFFFFF", " 000000000000 "),
        "short_odd_key": texts("1a2") + bytes(5) + numbers(255, 1, 39) + texts("-5", "0123456789AB"),
        "bad_sector": texts("x0x1 2") + bytes(5) + numbers(3, 0, 40) + texts("", "FFFFFFFFFFFF"),
    },
    "card_builders": {
        "key_card_one_room": b"\x00" + numbers(5, 4, 0) + texts("FFFFFFFFFFFF", "1234", "ABCDEF", "01020300400", "26-03-20", "12:00:00", "26-03-14", "12:00:00")
        + numbers(1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0),
        "key_card_room_list": b"\x00" + numbers(7, 8, 1) + texts("FFFFFFFFFFFF", "1", "2", "0101010010001020200200", "", "", "26-03-14", "08:00")
        + numbers(12, 3, 3, 2, 2, 1, 2, 3, 1, 1, 0x55),
        "cipher_card": b"\x01" + numbers(9, 4, 0) + texts("FFFFFFFFFFFF", "FFFF", "FFFFFF", "01020300405", "26-03-14", "12:00:00") + numbers(2),
        "stop_card": b"\x0c" + numbers(1, 4, 0) + texts("FFFFFFFFFFFF", "12", "34", "26-03-14", "12:00:00") + numbers(10, 300, 1),
        "data_register": b"\x08" + numbers(1, 12, 0) + texts("FFFFFFFFFFFF", "12", "34", "", "") + numbers(3, 7, 100),
        "installation": b"\x04" + numbers(1, 1, 2, 3, 0, 1, 0, 1, 0, 1, 0, 1) + texts("A0A1A2A3A4A5", "1234", "26-03-14", "12:00:00", "11", "22", "33", "44", "55", "66", "77", "88"),
    },
    "host_utils": {
        "xor_texts": b"\x08" + texts("1234ABCD", "00000001") + bytes(range(12)),
        "odd_lower": b"\x03" + texts("12345", "abc") + b"\xff" * 12,
        "long_first": b"\x20" + texts("0123456789ABCDEF0123", "G1") + bytes(12),
        "too_long_code": b"\x00" + texts("ABCDEFGHIJKLM", "") + bytes(12),
    },
    "network_input": {
        "telnet_reply": b"\x00\x7e\xff\xff\x03\xff\xf1\x80\xff\xfb\x01\x31\xff\xfa\x2c\x65\x00\x00\xe1\x00\xff\xf0\x7e",
        "telnet_negotiations": b"\x00\xff\xfd\x2c\xff\xfb\x00\xff\xfd\x18\xff\xfe\x2c\xff\xfc\x03",
        "url_raw": b"\x01tcp://127.0.0.1:4001",
        "url_telnet_v6": b"\x01rfc2217://[fe80::1%eth0]:2217/",
    },
}

for name, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed), "wb") as out:
            out.write(data)
