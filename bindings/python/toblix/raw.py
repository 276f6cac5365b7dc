"""The library's 26 functions, declared exactly as include/toblix.h has them.

Every argument is 32 bits wide: c_int32 for integers, c_char_p for texts the
library only reads, a pointer to a caller buffer for what it writes (texts
into create_string_buffer(...) of the sizes below, integers into c_int32).

The library is found through the TOBLIX_LIBRARY environment variable (a path;
then nothing else is tried), else a copy inside this package's folder, else the
system's loader by its real name (libtoblix.so.1, TOBLIX.dll). A 32-bit Windows process loads the
stdcall DLL with WinDLL; every other process with CDLL.
"""
import ctypes
import os
import pathlib
import struct
import sys
from typing import Any, Callable, Dict, List, Optional, Type

# ---- Output sizes, terminating NUL included: the header's, under its names ----
from ._results import TOBLIX_BLOCK_READ_BYTES as TOBLIX_BLOCK_READ_BYTES
from ._results import TOBLIX_CODE16_TEXT_BYTES as TOBLIX_CODE16_TEXT_BYTES
from ._results import TOBLIX_CODE_TEXT_BYTES as TOBLIX_CODE_TEXT_BYTES
from ._results import TOBLIX_DATE_TEXT_BYTES as TOBLIX_DATE_TEXT_BYTES
from ._results import TOBLIX_DLL_VERSION_BYTES as TOBLIX_DLL_VERSION_BYTES
from ._results import TOBLIX_MAX_EVENT_RECORDS as TOBLIX_MAX_EVENT_RECORDS
from ._results import TOBLIX_RECORD_LIST_BYTES as TOBLIX_RECORD_LIST_BYTES
from ._results import TOBLIX_ROOM_COUNT_TEXT_BYTES as TOBLIX_ROOM_COUNT_TEXT_BYTES
from ._results import TOBLIX_VERSION_TEXT_BYTES as TOBLIX_VERSION_TEXT_BYTES

CODE_DATA_BYTES = 12  # CalCryption's data bytes (read)
XOR_CHECK_MIN_BYTES = 3  # XORDataCheck writes 2 characters or "-1" over its input


def xorss_bytes(first: bytes) -> int:
    """XORSS's output size: as many digits as the first text padded to 8, rounded up to even."""
    digits = max(len(first), 8)
    return digits + digits % 2 + 1


_I = ctypes.c_int32
_TEXT = ctypes.c_char_p  # read by the library
_OUT = ctypes.POINTER(ctypes.c_char)  # written by the library
_BYTES = ctypes.POINTER(ctypes.c_uint8)
_INT_OUT = ctypes.POINTER(ctypes.c_int32)

_CARD = [_I, _I, _I, _I, _TEXT, _TEXT, _I, _TEXT]  # port, number, block, diversify, key, Code16, -, Code24
_INSTALL = [_I, _I, _I, _TEXT, _TEXT, _I] + [_TEXT] * 10 + [_I] * 18

SIGNATURES: Dict[str, List[Type[Any]]] = {
    "LinkEncoder": [_I] * 7 + [_OUT, _I, _I],
    "LinkDataRegister": [_I] * 10,
    "GetEquipmentVersion": [_I, _OUT],
    "GetDllVersion": [_OUT],
    "ReadMIFS": [_I, _TEXT, _BYTES],
    "WriteMIFS": [_I, _TEXT, _TEXT],
    "FormatNewCard": [_I, _I, _I, _I, _TEXT, _TEXT, _I, _I, _I, _I],
    "KeyCard": _CARD + [_TEXT] * 5 + [_I] * 12,
    "ClearCard": _CARD + [_TEXT, _TEXT, _I, _I, _I],
    "CheckoutCard": _CARD + [_TEXT, _TEXT, _I, _I, _I],
    "StopCard": _CARD + [_TEXT, _TEXT, _I, _I, _I],
    "BlacklistCard": _CARD + [_TEXT, _TEXT, _I, _I, _I, _I],
    "CipherCard": _CARD + [_TEXT, _TEXT, _TEXT, _I],
    "DelCard": [_I, _I, _I, _I, _TEXT, _TEXT, _I, _TEXT, _TEXT],
    "InstallationCard": _INSTALL,
    "InstallationCard2": _INSTALL,
    "ClockCard": _CARD + [_TEXT, _TEXT, _I, _I],
    "FormatDataRegister": _CARD + [_TEXT, _TEXT] + [_I] * 6,
    "ReadMessage": [_I, _I, _I, _INT_OUT, _I, _INT_OUT, _TEXT, _OUT, _I, _OUT],
    "ReadRecord": [_I, _I, _I] + [_INT_OUT] * 5 + [_TEXT, _OUT, _OUT, _OUT],
    "XORSS": [_TEXT, _TEXT, _OUT],
    "XORDataCheck": [_OUT],
    "HexToDec": [_TEXT],
    "NumberAnd": [_I, _I],
    "CalCryption": [_TEXT, _OUT, _BYTES],
    "AppendTex": [_TEXT, _TEXT],
}

LIBRARY_NAME = "TOBLIX.dll" if sys.platform == "win32" else "libtoblix.so.1"


def _is_32bit_windows() -> bool:
    return sys.platform == "win32" and struct.calcsize("P") == 4


def _candidates() -> List[str]:
    # A path given explicitly is the only one tried: loading another library
    # behind the user's back would hide a wrong setting.
    explicit = os.environ.get("TOBLIX_LIBRARY")
    if explicit:
        return [explicit]
    found = []
    beside = pathlib.Path(__file__).resolve().parent / LIBRARY_NAME
    if beside.is_file():
        found.append(str(beside))
    found.append(LIBRARY_NAME)
    return found


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The library with all 26 functions declared. path overrides the search."""
    loader: Callable[[str], ctypes.CDLL] = ctypes.CDLL
    if _is_32bit_windows():
        loader = ctypes.WinDLL  # type: ignore[attr-defined]
    candidates = [path] if path else _candidates()
    errors = []
    for candidate in candidates:
        try:
            library = loader(candidate)
        except OSError as error:
            errors.append(f"{candidate}: {error}")
            continue
        for name, argtypes in SIGNATURES.items():
            function = getattr(library, name)
            function.argtypes = argtypes
            function.restype = ctypes.c_int32
        return library
    raise OSError("the toblix library was not found (set TOBLIX_LIBRARY to its path): " + "; ".join(errors))


_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = load()
    return _library


def __getattr__(name: str) -> Any:  # toblix.raw.KeyCard(...) and the others
    if name in SIGNATURES:
        return getattr(library(), name)
    raise AttributeError(name)
