"""toblix.raw: the declarations against include/toblix.h, and every function
called once through the real library against toblix-sim, each output in a
guarded buffer of the size the header gives."""
import ctypes
import re

import pytest

from conftest import SOURCE_ROOT
from toblix import ToblixArgumentError, raw

C_TYPES = {
    "int32_t": ctypes.c_int32,
    "const char*": ctypes.c_char_p,
    "char*": ctypes.POINTER(ctypes.c_char),
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t*": ctypes.POINTER(ctypes.c_uint8),
}


def header_prototypes():
    text = (SOURCE_ROOT / "include/toblix.h").read_text()
    found = {}
    for name, params in re.findall(r"TOBLIX_API\s+int32_t\s+TOBLIX_CALL\s+(\w+)\s*\(([^)]*)\)", text):
        types = [re.sub(r"\s+", " ", p.strip()).rsplit(" ", 1)[0].replace(" *", "*") for p in params.split(",")]
        found[name] = [C_TYPES[t] for t in types]
    return found


def test_declarations_are_the_headers():
    header = header_prototypes()
    assert len(header) == 26
    assert raw.SIGNATURES == header
    library = raw.library()
    for name in header:
        assert getattr(library, name).restype is ctypes.c_int32


def test_the_library_is_found_by_its_real_name(monkeypatch):
    monkeypatch.setenv("TOBLIX_LIBRARY", "/nonexistent/libtoblix.so.1")
    with pytest.raises(OSError, match="/nonexistent/libtoblix.so.1"):
        raw.load()
    monkeypatch.delenv("TOBLIX_LIBRARY")
    assert raw._candidates()[-1] == raw.LIBRARY_NAME == "libtoblix.so.1"


KEY = b"A1B2C3D4E5F6"
FF = b"FFFFFFFFFFFF"
DATE, TIME = b"25-06-14", b"12:30:00"
CARD = lambda port, number, block, key=FF: [port, number, block, 0, key, b"12", 0, b"0"]  # noqa: E731
INSTALL_ARGS = lambda port: ([port, 0, 0, KEY, b"0", 0] + [b"1"] * 8 + [DATE, TIME]  # noqa: E731
                             + [0] * 3 + [0, 0] + [1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0])
LONG_FIRST = b"123456789ABCDEF012345"  # 21 digits: XORSS writes 22 and a NUL

# name, the arguments (o(...) marks an output: its C type and size), the result.
# In order: one session on one card, the lock logging 240 events onto the
# data-register card once its header is at block 8.
CALLS = [
    ("GetDllVersion", lambda p, o: [o(ctypes.c_char, raw.TOBLIX_DLL_VERSION_BYTES)], 0),
    ("LinkEncoder", lambda p, o: [4, 0, 0, 1, 0, 0, 0, o(ctypes.c_char, raw.TOBLIX_VERSION_TEXT_BYTES), 0, 0], 3),
    ("LinkDataRegister", lambda p, o: [0] * 10, 121),
    ("GetEquipmentVersion", lambda p, o: [0, o(ctypes.c_char, raw.TOBLIX_VERSION_TEXT_BYTES)], 0),
    ("FormatNewCard", lambda p, o: [0, 0, 0, 0, KEY, FF, 0, 1, 0, p], 0),
    ("WriteMIFS", lambda p, o: [6, KEY, b"00112233445566778899AABBCCDDEEFF"], 0),
    ("ReadMIFS", lambda p, o: [6, KEY, o(ctypes.c_uint8, raw.TOBLIX_BLOCK_READ_BYTES)], 0),
    ("KeyCard", lambda p, o: CARD(p, 1001, 4, KEY) + [b"00010200305", b"", b"", DATE, TIME]
     + [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0], 0),
    ("ReadMessage", lambda p, o: [p, 4, 0, o(ctypes.c_int32, 1), 0, o(ctypes.c_int32, 1), KEY,
                                  o(ctypes.c_char, raw.TOBLIX_CODE16_TEXT_BYTES), 0, o(ctypes.c_char, raw.TOBLIX_DATE_TEXT_BYTES)], 0),
    ("ClearCard", lambda p, o: CARD(p, 4001, 12) + [DATE, TIME, 0, 0, 1], 0),
    ("CheckoutCard", lambda p, o: CARD(p, 4002, 16) + [DATE, TIME, 13, 0, 0], 0),
    ("StopCard", lambda p, o: CARD(p, 4003, 20) + [DATE, TIME, 0, 0, 7], 0),
    ("BlacklistCard", lambda p, o: CARD(p, 4004, 24) + [DATE, TIME, 0, 0, 1001, 1], 0),
    ("CipherCard", lambda p, o: CARD(p, 4005, 28) + [b"00010200300", DATE, TIME, 3], 0),
    ("DelCard", lambda p, o: [p, 4006, 32, 0, FF, b"12", 0, DATE, TIME], 0),
    ("ClockCard", lambda p, o: CARD(p, 4007, 40) + [DATE, TIME, 0, 0], 0),
    ("InstallationCard", lambda p, o: INSTALL_ARGS(p), 0),
    ("InstallationCard2", lambda p, o: INSTALL_ARGS(p), 121),
    ("FormatDataRegister", lambda p, o: CARD(p, 3003, 8) + [None, None, 0, 0, 0, 0, 0, 0], 0),
    ("ReadRecord", lambda p, o: [p, 8, 0] + [o(ctypes.c_int32, 1) for _ in range(5)]
     + [FF, o(ctypes.c_char, raw.TOBLIX_CODE16_TEXT_BYTES), o(ctypes.c_char, raw.TOBLIX_ROOM_COUNT_TEXT_BYTES),
        o(ctypes.c_char, raw.TOBLIX_RECORD_LIST_BYTES)], 0),
    ("XORSS", lambda p, o: [LONG_FIRST, b"1", o(ctypes.c_char, raw.xorss_bytes(LONG_FIRST))], 0),
    ("XORDataCheck", lambda p, o: [o(ctypes.c_char, 5, b"1234")], 0),
    ("HexToDec", lambda p, o: [b"1A"], 26),
    ("NumberAnd", lambda p, o: [12, 10], 8),
    ("CalCryption", lambda p, o: [b"ROOM103", o(ctypes.c_char, raw.TOBLIX_CODE_TEXT_BYTES),
                                  (ctypes.c_uint8 * raw.CODE_DATA_BYTES)(*range(12))], 0),
    ("AppendTex", lambda p, o: [None, b"card 1001 issued\n"], 0),
]


def test_every_function_once_against_the_simulator(start_sim, guarded, tmp_path):
    assert sorted(name for name, _, _ in CALLS) == sorted(raw.SIGNATURES)
    port = start_sim("--card", "4k", "--lock-events", "240", "--lock-header", "8")
    outputs = {}
    for name, make, expected in CALLS:
        made = []

        def out(ctype, size, text=None):
            buffer = guarded(ctype, size)
            if text is not None:
                buffer.buffer.value = text
            made.append(buffer)
            return buffer.buffer

        args = make(port, out)
        if name == "AppendTex":
            args[0] = str(tmp_path / "log.txt").encode()
        assert getattr(raw, name)(*args) == expected, name
        outputs[name] = made
    assert outputs["GetDllVersion"][0].text() == "MF1 20.00-090908"
    assert outputs["LinkEncoder"][0].text() == outputs["GetEquipmentVersion"][0].text() == "57EN1.01"
    assert bytes(outputs["ReadMIFS"][0].buffer[:16]).hex() == "00112233445566778899aabbccddeeff"
    number, level, code16, date = outputs["ReadMessage"]
    assert (number.value(), level.value(), code16.text(), date.text()) == (1001, 0, "12", "25-06-14")
    info_word, count, listed, status_bits, info_read, code16, room_count, listing = outputs["ReadRecord"]
    assert (count.value(), listed.value(), info_read.value(), code16.text()) == (240, 1, 1, "1a2b")
    assert room_count.text() == "01010807300240"
    assert len(listing.text()) == 3 + len(room_count.text()) + 30 * raw.TOBLIX_MAX_EVENT_RECORDS  # the most records listed
    assert outputs["XORSS"][0].text()[8:] == "F" * 14
    assert outputs["XORDataCheck"][0].text() == "8A"
    assert (tmp_path / "log.txt").read_text() == "card 1001 issued\n"


def test_xor_check_of_a_short_text_and_the_code_of_a_text_too_long(guarded):
    check = guarded(ctypes.c_char, raw.XOR_CHECK_MIN_BYTES)
    check.buffer.value = b"1"
    assert raw.XORDataCheck(check.buffer) == 0 and check.text() == "-1"
    code = guarded(ctypes.c_char, raw.TOBLIX_CODE_TEXT_BYTES)
    data = (ctypes.c_uint8 * raw.CODE_DATA_BYTES)()
    assert raw.CalCryption(b"1234567890123", code.buffer, data) == 302
    assert code.text() == ""


def test_every_pointer_the_library_writes_or_reads_whole_is_checked():
    for name, argtypes in raw.SIGNATURES.items():
        pointers = {i for i, argtype in enumerate(argtypes) if argtype not in (ctypes.c_int32, ctypes.c_char_p)}
        checked = set(raw.OUTPUTS.get(name, {})) | set(raw.READ_BUFFERS.get(name, {}))
        if name == "XORDataCheck":
            checked.add(0)
        assert pointers == checked, name


IMMUTABLE = b"MF1 20.00-090908 and more"
VERSION_TEXT = ctypes.create_string_buffer


# Calls the raw layer refuses before the library sees them: nothing is written.
UNSAFE = [
    ("bytes as an output", lambda: raw.GetDllVersion(IMMUTABLE)),
    ("a str as an output", lambda: raw.GetDllVersion("x" * 17)),
    ("a bytearray as an output", lambda: raw.GetDllVersion(bytearray(17))),
    ("a text buffer of 2 bytes for 17", lambda: raw.GetDllVersion(ctypes.create_string_buffer(2))),
    ("a version buffer of 10 bytes for 11", lambda: raw.GetEquipmentVersion(0, ctypes.create_string_buffer(10))),
    ("a block buffer of 19 bytes for 20", lambda: raw.ReadMIFS(4, FF, (ctypes.c_uint8 * 19)())),
    ("an integer output of 16 bits", lambda: raw.ReadMessage(3, 4, 0, ctypes.c_int16(), 0, ctypes.c_int32(), FF,
                                                             ctypes.create_string_buffer(5), 0,
                                                             ctypes.create_string_buffer(10))),
    ("a Python int as an integer output", lambda: raw.ReadMessage(3, 4, 0, 0, 0, ctypes.c_int32(), FF,
                                                                  ctypes.create_string_buffer(5), 0,
                                                                  ctypes.create_string_buffer(10))),
    ("a record list short of 7220 bytes", lambda: raw.ReadRecord(3, 8, 0, *[ctypes.c_int32() for _ in range(5)], FF,
                                                                 ctypes.create_string_buffer(5),
                                                                 ctypes.create_string_buffer(17),
                                                                 ctypes.create_string_buffer(7219))),
    ("an XORSS output sized for a shorter first text",
     lambda: raw.XORSS(LONG_FIRST, b"1", ctypes.create_string_buffer(raw.xorss_bytes(b"1")))),
    ("XORDataCheck over bytes", lambda: raw.XORDataCheck(IMMUTABLE)),
    ("XORDataCheck with no room for its check", lambda: raw.XORDataCheck(ctypes.create_string_buffer(b"1", 2))),
    ("XORDataCheck over a text without its NUL", lambda: raw.XORDataCheck((ctypes.c_char * 4)(*b"1234"))),
    ("CalCryption data of 11 bytes", lambda: raw.CalCryption(b"ROOM103", ctypes.create_string_buffer(13),
                                                             (ctypes.c_uint8 * 11)())),
    ("a 33-bit integer", lambda: raw.NumberAnd(2 ** 32, 2 ** 32)),
    ("an integer below 32 bits", lambda: raw.NumberAnd(-(2 ** 31) - 1, 1)),
    ("2**31", lambda: raw.NumberAnd(2 ** 31, 1)),
    ("a float for an integer", lambda: raw.NumberAnd(1.5, 1)),
    ("a str for a text", lambda: raw.HexToDec("1A")),
    ("one argument too few", lambda: raw.NumberAnd(1)),
    ("a block of 33 bits", lambda: raw.ReadMIFS(2 ** 32 + 4, FF, (ctypes.c_uint8 * 20)())),
]


@pytest.mark.parametrize("what,call", UNSAFE, ids=[u[0] for u in UNSAFE])
def test_unsafe_raw_calls_are_refused(what, call):
    with pytest.raises(ToblixArgumentError):
        call()
    assert IMMUTABLE == b"MF1 20.00-090908 and more" and bytes(IMMUTABLE[:3]) == b"MF1"


def test_the_raw_layer_takes_byref_and_the_header_sizes(start_sim):
    start_sim()
    assert raw.LinkEncoder(4, 0, 0, 3, 0, 0, 0, ctypes.create_string_buffer(raw.TOBLIX_VERSION_TEXT_BYTES), 0, 0) == 3
    number, level = ctypes.c_int32(), ctypes.c_int32()
    code = raw.ReadMessage(3, 4, 0, ctypes.byref(number), 0, level, FF, ctypes.create_string_buffer(5), 0, None)
    assert code == 0 and number.value == 0
    assert raw.NumberAnd(-(2 ** 31), 2 ** 31 - 1) == 0
    assert raw.HexToDec(None) == 0
