"""The errors the binding raises, one class per thing a program may want to
catch, and the words for result codes as the command-line tool words them.

    ToblixError                  every failure: code, meaning, function
    ├── ToblixArgumentError      an argument refused before any call (also a ValueError)
    ├── NoEncoderError           no encoder answered: port, cause, cause_text
    │   └── PortError            the port could not be opened: unmapped, missing, busy, ...
    ├── CardError                the encoder answered, the card call failed
    │   ├── NoCardError          no card on the encoder
    │   └── WrongKeyError        the key does not open the card
    └── EncoderRefusedError      the encoder refused the command (a status byte of its own)
"""
import errno
import os
import sys
from typing import Optional, Tuple

from ._results import DEVICE_STATUSES, MEANINGS, SIMULATOR_STATUSES

# Where a code came from decides what else it can be besides a library code.
LIBRARY = "library"  # only the library's own codes
ENCODER_STATUS = "encoder"  # block reads and writes, the readers, the installation card
DEVICE_STATUS = "device"  # the encoder's version read: a device status mapped to a code

# The encoder's status bytes for "no card" and "the key does not open the
# block's sector" (the simulator answers with the same bytes).
STATUS_NO_CARD = 1
STATUS_AUTH_FAILED = 4

# Why no encoder answered, as NoEncoderError.cause names it.
CAUSE_UNMAPPED = "unmapped"  # the port number maps to no device
CAUSE_MISSING = "missing"  # the device it maps to does not exist
CAUSE_BUSY = "busy"  # another program holds the device
CAUSE_PERMISSION = "permission"  # this user may not open the device
CAUSE_OPEN_FAILED = "open failed"  # the device did not open, for a reason the binding cannot see
CAUSE_NOT_SERIAL = "not serial"  # the device opens but refuses serial settings
CAUSE_SILENT = "silent"  # the port opens but nothing answers
CAUSE_GARBLED = "garbled"  # something answers, but not with the encoder's frames

_PORT_CODES = (2, 252)  # the port did not open, or refused its settings
_LINK_CODES = (-1, 235, 239, 240, 253)  # nothing, or nothing sound, answered
_ARGUMENT_CODES = (101, 102, 106)  # the library refused an argument the binding let through


def library_meaning(code: int) -> str:
    """The meaning of a code the library produces itself; "" for any other."""
    return MEANINGS.get(code, "")


def _device_statuses_for(code: int) -> str:
    if code == 6:
        return "a device status the library does not name"
    statuses = [str(status) for status, mapped in DEVICE_STATUSES if mapped == code and status != 0]
    return "device status " + " or ".join(statuses) if statuses else ""


def result_meaning(code: int, source: str = LIBRARY) -> str:
    """The meaning of a result code of a call whose results come from source
    (LIBRARY, ENCODER_STATUS or DEVICE_STATUS), in the command-line tool's words."""
    library = library_meaning(code)
    if code == 0:
        return library
    if source == ENCODER_STATUS and 1 <= code <= 255:
        simulated = SIMULATOR_STATUSES.get(code)
        status = f"encoder status {code} (the encoder refused the command" + (
            f"; in the simulator: {simulated})" if simulated else ")")
        return f"{library}, or {status}" if library else status
    if source == DEVICE_STATUS:
        statuses = _device_statuses_for(code)
        if statuses:
            return (f"{library}, or the encoder's {statuses}" if library
                    else f"the encoder refused the command ({statuses})")
    return library or f"library code {code}, which the library does not document"


class ToblixError(Exception):
    """A call failed. code is the library's result code (None when the binding
    refused an argument before any call); meaning says what it means;
    function names the library function that gave the code; detail says
    what the binding found out besides ("" when nothing)."""

    def __init__(self, code: Optional[int], meaning: str, function: str = "", detail: str = "") -> None:
        self.code = code
        self.meaning = meaning
        self.function = function
        self.detail = detail
        where = f"{function}: " if function else ""
        text = f"{where}{code}: {meaning}" if code is not None else f"{where}{meaning}"
        super().__init__(text + (f" ({detail})" if detail else ""))

    @classmethod
    def from_code(cls, code: int, function: str, source: str = LIBRARY) -> "ToblixError":
        """The error of this class for a result code, worded as result_meaning words it."""
        return cls(code, result_meaning(code, source), function)


class ToblixArgumentError(ToblixError, ValueError):
    """An argument not in the form the call takes: nothing reached the library
    (code None), or the library itself refused the arguments (code 101, 102, 106)."""

    def __init__(self, meaning: str, code: Optional[int] = None, function: str = "") -> None:
        super().__init__(code, meaning, function)


class NoEncoderError(ToblixError):
    """No encoder answered on the port. port is the port number (None for a
    scan); cause is one of the CAUSE_* names where the binding can tell it,
    else None; cause_text says it in words ("" when unknown)."""

    def __init__(self, code: int, meaning: str, function: str = "", port: Optional[int] = None,
                 cause: Optional[str] = None, cause_text: str = "") -> None:
        super().__init__(code, meaning, function, cause_text)
        self.port = port
        self.cause = cause
        self.cause_text = cause_text


class PortError(NoEncoderError):
    """The port did not open (code 2) or refused its settings (252): unmapped,
    the device missing, busy or not this user's, or not a serial port."""


class CardError(ToblixError):
    """The encoder answered, and the card call failed at the card: a block
    write (212), the card serial (223), a sector already formatted (103), ..."""


class NoCardError(CardError):
    """No card lies on the encoder."""


class WrongKeyError(CardError):
    """The key given does not open the card's sector."""


class EncoderRefusedError(ToblixError):
    """The encoder refused the command with a status of its own."""


def _mapped_device(port: int) -> Optional[str]:
    """What the library opens for port: TOBLIX_COM<port> when set (empty: nothing),
    else the port-th of /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* that exist."""
    variable = os.environ.get(f"TOBLIX_COM{port}")
    if variable is not None:
        return variable or None
    if sys.platform == "win32":
        return f"COM{port}"
    remaining = port - 1
    for family in ("/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"):
        index = 0
        while os.path.exists(f"{family}{index}"):
            if remaining == 0:
                return f"{family}{index}"
            remaining -= 1
            index += 1
    return None


def _cause_of_open_failure(port: int) -> Tuple[Optional[str], str]:
    device = _mapped_device(port)
    if device is None:
        variable = f"TOBLIX_COM{port}"
        why = f"{variable} is empty" if os.environ.get(variable) == "" else f"set {variable} to its device"
        return CAUSE_UNMAPPED, f"port {port} maps to no device: {why}"
    if "://" in device:
        return CAUSE_OPEN_FAILED, f"the network port {device} could not be reached"
    if sys.platform == "win32":
        return None, ""
    if not os.path.exists(device):
        return CAUSE_MISSING, f"the device {device} does not exist: is the encoder plugged in?"
    try:
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except PermissionError:
        return CAUSE_PERMISSION, f"this user may not open {device}"
    except OSError as error:
        if error.errno == errno.EBUSY:
            return CAUSE_BUSY, f"the device {device} is busy: another program holds it"
        return CAUSE_OPEN_FAILED, f"opening {device} failed: {error.strerror}"
    try:
        import fcntl
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        if not os.isatty(fd):
            return CAUSE_NOT_SERIAL, f"the device {device} opens but is not a serial port"
    except BlockingIOError:
        return CAUSE_BUSY, f"the device {device} is busy: another program holds it"
    except OSError:
        pass
    finally:
        os.close(fd)  # the lock, if taken, goes with the descriptor
    return CAUSE_OPEN_FAILED, f"opening {device} failed"


def no_encoder(code: int, function: str, port: Optional[int]) -> ToblixError:
    """The error for a version request (or a scan, port None) that failed: NoEncoderError
    or PortError with the cause where the binding can tell it; EncoderRefusedError when
    the encoder answered and refused (a device status of its own)."""
    meaning = result_meaning(code, DEVICE_STATUS if port is not None else LIBRARY)
    if port is None:
        return NoEncoderError(code, meaning, function)
    if code not in _PORT_CODES and code not in _LINK_CODES:
        return EncoderRefusedError(code, meaning, function)
    cause: Optional[str] = None
    cause_text = ""
    if code == 2:
        cause, cause_text = _cause_of_open_failure(port)
    elif code == 252:
        cause, cause_text = CAUSE_NOT_SERIAL, "the device opens but refuses serial settings"
    elif code == 253:
        cause, cause_text = CAUSE_SILENT, "the port opens but nothing answers: is the encoder switched on?"
    else:
        cause, cause_text = CAUSE_GARBLED, "something answers, but not with the encoder's frames"
    kind = PortError if code in _PORT_CODES else NoEncoderError
    return kind(code, meaning, function, port, cause, cause_text)


def error_for(code: int, function: str, source: str = LIBRARY, port: Optional[int] = None) -> ToblixError:
    """The error of the class that fits a non-zero result code of function."""
    meaning = result_meaning(code, source)
    if code in _PORT_CODES or code in _LINK_CODES:
        kind = PortError if code in _PORT_CODES else NoEncoderError
        return kind(code, meaning, function, port)
    if code in _ARGUMENT_CODES:
        return ToblixArgumentError(meaning, code, function)
    if code == 104:
        return WrongKeyError(code, meaning, function)
    if source == ENCODER_STATUS and code == STATUS_NO_CARD:
        return NoCardError(code, meaning, function)
    if source == ENCODER_STATUS and code == STATUS_AUTH_FAILED:
        return WrongKeyError(code, meaning, function)
    if code in (103, 105, 212, 223):
        return CardError(code, meaning, function)
    if source == ENCODER_STATUS and 1 <= code <= 255 or source == DEVICE_STATUS:
        return EncoderRefusedError(code, meaning, function)
    return ToblixError(code, meaning, function)


def check(code: int, function: str, source: str = LIBRARY, port: Optional[int] = None) -> None:
    """Raises the error that fits a non-zero result code."""
    if code != 0:
        raise error_for(code, function, source, port)
