"""The library's text and number utilities (no encoder)."""
import ctypes
import os

import sys

from . import forms, raw
from .errors import ToblixArgumentError, check

_ascii = forms.ascii_text


def library_version() -> str:
    """The library's version text, such as "MF1 20.00-090908"."""
    out = ctypes.create_string_buffer(raw.TOBLIX_DLL_VERSION_BYTES)
    check(raw.GetDllVersion(out), "GetDllVersion")
    return out.value.decode("latin-1")


def xorss(first: str, second: str) -> str:
    """first XOR second XOR the library's constant, as upper-case hexadecimal text."""
    a, b = _ascii(first, "first"), _ascii(second, "second")
    out = ctypes.create_string_buffer(raw.xorss_bytes(a))
    check(raw.XORSS(a, b, out), "XORSS")
    return out.value.decode("ascii")


def xor_data_check(text: str) -> str:
    """The two-digit XOR check of a hexadecimal text; "-1" for fewer than 4 characters."""
    data = _ascii(text, "text")
    buffer = ctypes.create_string_buffer(data, max(len(data) + 1, raw.XOR_CHECK_MIN_BYTES))
    check(raw.XORDataCheck(buffer), "XORDataCheck")
    return buffer.value.decode("ascii")


def hex_to_dec(text: str) -> int:
    """The value of a hexadecimal text, as a signed 32-bit number (FFFFFFFF is -1)."""
    return int(raw.HexToDec(_ascii(text, "text")))


def number_and(a: int, b: int) -> int:
    """a AND b, each a signed 32-bit number (-2**31 to 2**31-1)."""
    low, high = raw.INT32_MIN, raw.INT32_MAX
    return int(raw.NumberAnd(forms.number(a, "a", low, high), forms.number(b, "b", low, high)))


def cal_cryption(text: str, data: bytes) -> str:
    """A 12-character code from a text of at most 12 characters and 12 data bytes."""
    source = _ascii(text, "text")
    if not isinstance(data, (bytes, bytearray)) or len(data) != raw.CODE_DATA_BYTES:
        raise ToblixArgumentError("data: expected 12 bytes")
    out = ctypes.create_string_buffer(raw.TOBLIX_CODE_TEXT_BYTES)
    check(raw.CalCryption(source, out, (ctypes.c_uint8 * raw.CODE_DATA_BYTES)(*data)), "CalCryption")
    return out.value.decode("ascii")


def append_tex(file_name: "os.PathLike[str] | str", text: str) -> None:
    """Appends text (ASCII) to the file, creating it when needed; nothing is appended on
    failure. The name goes to the library as the system's own bytes for it
    (os.fsencode); on Windows, where the library opens it by its ANSI name, only
    an ASCII name is taken."""
    name = os.fsencode(file_name)
    if b"\0" in name:
        raise ToblixArgumentError("file_name: a name cannot hold a NUL")
    if sys.platform == "win32":
        _ascii(os.fsdecode(name), "file_name")
    check(raw.AppendTex(name, _ascii(text, "text")), "AppendTex")
