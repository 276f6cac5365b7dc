"""The library's 26 functions, declared exactly as include/toblix.h has them.

Every argument is 32 bits wide: an int from -2**31 to 2**31-1 for integers
(anything else raises), bytes (or None) for texts the library only reads, and
for what it writes a ctypes buffer of the caller's: texts and bytes into
create_string_buffer(...) or a c_uint8 array of at least the size below,
integers into a ctypes.c_int32 (or byref of one). A buffer smaller than the
library may write, bytes, a str or any other object raise ToblixArgumentError
before the call: nothing is ever written outside the caller's buffer.

Thread rule: the library's state (the port stored last) is process-wide, so
is `lock`. Every function here holds it during its call; hold it yourself
(`with toblix.raw.lock:`) around a call that stores the port and the
ReadMIFS, WriteMIFS or GetEquipmentVersion that uses it, so that no other
thread's call comes between. The Encoder class does this for every call.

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
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, Union

from .errors import ToblixArgumentError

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

lock = threading.RLock()
"""The process-wide lock around every call of the library (re-entrant)."""


def library() -> ctypes.CDLL:
    """The library, loaded on first use. Its functions are the bare ctypes ones:
    no checks and no lock; call the ones of this module instead."""
    global _library
    with lock:
        if _library is None:
            _library = load()
        return _library


# What each function writes: argument position -> (what, bytes it may write).
# A size of None is worked out from the other arguments when the call is made.
TEXT, BYTES, INT = "text", "bytes", "int"
Size = Union[int, Callable[[Tuple[Any, ...]], int]]
OUTPUTS: Dict[str, Dict[int, Tuple[str, Size]]] = {
    "LinkEncoder": {7: (TEXT, TOBLIX_VERSION_TEXT_BYTES)},
    "GetEquipmentVersion": {1: (TEXT, TOBLIX_VERSION_TEXT_BYTES)},
    "GetDllVersion": {0: (TEXT, TOBLIX_DLL_VERSION_BYTES)},
    "ReadMIFS": {2: (BYTES, TOBLIX_BLOCK_READ_BYTES)},
    "ReadMessage": {3: (INT, 4), 5: (INT, 4), 7: (TEXT, TOBLIX_CODE16_TEXT_BYTES), 9: (TEXT, TOBLIX_DATE_TEXT_BYTES)},
    "ReadRecord": {3: (INT, 4), 4: (INT, 4), 5: (INT, 4), 6: (INT, 4), 7: (INT, 4),
                   9: (TEXT, TOBLIX_CODE16_TEXT_BYTES), 10: (TEXT, TOBLIX_ROOM_COUNT_TEXT_BYTES),
                   11: (TEXT, TOBLIX_RECORD_LIST_BYTES)},
    "XORSS": {2: (TEXT, lambda args: xorss_bytes(args[0] or b""))},
    "CalCryption": {1: (TEXT, TOBLIX_CODE_TEXT_BYTES)},
}
# Buffers the library reads whole: position -> bytes read.
READ_BUFFERS: Dict[str, Dict[int, int]] = {"CalCryption": {2: CODE_DATA_BYTES}}
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1
_BYREF = type(ctypes.byref(ctypes.c_int32()))


def _refuse(name: str, position: int, why: str) -> None:
    raise ToblixArgumentError(f"{name} argument {position + 1}: {why}", function=name)


def _buffer_of(value: Any) -> Any:
    """The ctypes object behind value (byref's target too); None for another kind."""
    target = getattr(value, "_obj") if isinstance(value, _BYREF) else value  # byref's target
    return target if isinstance(target, (ctypes.Array, ctypes._SimpleCData)) else None


def _check_buffer(name: str, position: int, value: Any, what: str, size: int) -> None:
    if value is None:
        return  # the library skips a null output
    target = _buffer_of(value)
    if target is None:
        _refuse(name, position, f"expected a ctypes buffer (create_string_buffer, c_uint8 * n, c_int32), "
                f"not {type(value).__name__}: bytes and str cannot be written")
    if what == INT:
        element = target._type_ if isinstance(target, ctypes.Array) else type(target)
        if element is not ctypes.c_int32:
            _refuse(name, position, f"expected a ctypes.c_int32, not {type(target).__name__}")
    elif isinstance(target, ctypes.Array) and ctypes.sizeof(target._type_) != 1 or \
            not isinstance(target, ctypes.Array):
        _refuse(name, position, f"expected a buffer of bytes (create_string_buffer), not {type(target).__name__}")
    if ctypes.sizeof(target) < size:
        _refuse(name, position, f"the buffer holds {ctypes.sizeof(target)} bytes; the library may write {size}")


def _check_xor_text(value: Any) -> None:
    # XORDataCheck reads a text and writes its check (2 characters or "-1") over it.
    target = _buffer_of(value)
    if not isinstance(target, ctypes.Array) or ctypes.sizeof(target._type_) != 1:
        _refuse("XORDataCheck", 0, "expected a text buffer of the caller's (create_string_buffer): "
                "the library writes over the text")
    data = bytes(ctypes.string_at(ctypes.addressof(target), ctypes.sizeof(target)))
    if b"\0" not in data:
        _refuse("XORDataCheck", 0, "the text has no NUL inside its buffer")
    needed = max(data.index(b"\0") + 1, XOR_CHECK_MIN_BYTES)
    if len(data) < needed:
        _refuse("XORDataCheck", 0, f"the buffer holds {len(data)} bytes; the library may write {needed}")


def check_arguments(name: str, args: Tuple[Any, ...]) -> None:
    """Raises ToblixArgumentError for arguments that the call would wrap, write past or
    write into: the number of arguments, integers out of 32 bits, outputs too small."""
    argtypes = SIGNATURES[name]
    if len(args) != len(argtypes):
        raise ToblixArgumentError(f"{name} takes {len(argtypes)} arguments, not {len(args)}", function=name)
    outputs = OUTPUTS.get(name, {})
    for position, (value, argtype) in enumerate(zip(args, argtypes)):
        if argtype is _I:
            if not isinstance(value, int) or not INT32_MIN <= value <= INT32_MAX:
                _refuse(name, position, f"{value!r} is no 32-bit integer ({INT32_MIN} to {INT32_MAX})")
        elif position in outputs:
            what, size = outputs[position]
            _check_buffer(name, position, value, what, size(args) if callable(size) else size)
        elif argtype is _TEXT:
            if value is not None and not isinstance(value, bytes):
                _refuse(name, position, f"expected bytes or None, not {type(value).__name__}")
    for position, size in READ_BUFFERS.get(name, {}).items():
        target = _buffer_of(args[position])
        if not isinstance(target, ctypes.Array) or ctypes.sizeof(target) < size:
            _refuse(name, position, f"expected a ctypes array of at least {size} bytes")
    if name == "XORDataCheck":
        _check_xor_text(args[0])


def _declare(name: str, summary: str) -> Callable[..., int]:
    def call(*args: Any) -> int:
        check_arguments(name, args)
        with lock:
            return int(getattr(library(), name)(*args))

    call.__name__ = call.__qualname__ = name
    call.__doc__ = summary + "\n\nChecked before the call (see check_arguments) and made under `lock`."
    return call


_SUMMARIES = {
    "LinkEncoder": "LinkEncoder(bound, _, _, first, _, _, _, version, _, _): probes port first, then 1 to "
                   "bound-1; the port found or -1. version: a buffer of TOBLIX_VERSION_TEXT_BYTES.",
    "LinkDataRegister": "LinkDataRegister(...10 ignored): 121 at once.",
    "GetEquipmentVersion": "GetEquipmentVersion(_, version): the encoder's version text on the port stored "
                           "last, into a buffer of TOBLIX_VERSION_TEXT_BYTES.",
    "GetDllVersion": "GetDllVersion(version): the library's version text, into a buffer of "
                     "TOBLIX_DLL_VERSION_BYTES.",
    "ReadMIFS": "ReadMIFS(block, key, data): block's 16 bytes and 4 more into a c_uint8 buffer of "
                "TOBLIX_BLOCK_READ_BYTES, on the port stored last.",
    "WriteMIFS": "WriteMIFS(block, key, data): writes 32 hexadecimal digits to block, on the port stored last.",
    "FormatNewCard": "FormatNewCard(_, _, diversify, _, system_key, card_key, _, sector, _, port): installs "
                     "the system key as key A of sector.",
    "KeyCard": "KeyCard(25 arguments): issues a guest key card.",
    "ClearCard": "ClearCard(13 arguments): issues a clear card.",
    "CheckoutCard": "CheckoutCard(13 arguments): issues a checkout card.",
    "StopCard": "StopCard(13 arguments): issues a stop card.",
    "BlacklistCard": "BlacklistCard(14 arguments): issues a blacklist card.",
    "CipherCard": "CipherCard(12 arguments): issues a cipher card.",
    "DelCard": "DelCard(9 arguments): issues a delete card.",
    "InstallationCard": "InstallationCard(34 arguments): writes the installation card (blocks 60-62).",
    "InstallationCard2": "InstallationCard2(34 ignored): 121 at once.",
    "ClockCard": "ClockCard(12 arguments): issues a clock card.",
    "FormatDataRegister": "FormatDataRegister(16 arguments): prepares a data-register card.",
    "ReadMessage": "ReadMessage(port, block, diversify, number, _, level, key, code16, _, date): reads a "
                   "card back; number and level c_int32, code16 and date buffers of TOBLIX_CODE16_TEXT_BYTES "
                   "and TOBLIX_DATE_TEXT_BYTES.",
    "ReadRecord": "ReadRecord(port, block, diversify, 5 c_int32 outputs, key, code16, room_count, list): the "
                  "event records a lock left; buffers of TOBLIX_CODE16_TEXT_BYTES, "
                  "TOBLIX_ROOM_COUNT_TEXT_BYTES and TOBLIX_RECORD_LIST_BYTES.",
    "XORSS": "XORSS(first, second, output): first XOR second XOR a constant, into a buffer of "
             "xorss_bytes(first).",
    "XORDataCheck": "XORDataCheck(text): the XOR check of the text, written over it (a buffer of at least "
                    "XOR_CHECK_MIN_BYTES and the text's length plus 1).",
    "HexToDec": "HexToDec(text): the value of a hexadecimal text as a signed 32-bit number.",
    "NumberAnd": "NumberAnd(a, b): a AND b.",
    "CalCryption": "CalCryption(text, output, data): a 12-character code into a buffer of "
                   "TOBLIX_CODE_TEXT_BYTES from a text and 12 data bytes.",
    "AppendTex": "AppendTex(file_name, text): appends text to the file, creating it when needed.",
}

for _name in SIGNATURES:
    globals()[_name] = _declare(_name, _SUMMARIES[_name])


def __getattr__(name: str) -> Any:  # for type checkers: the 26 above are made at import
    raise AttributeError(name)
