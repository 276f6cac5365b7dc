"""ToblixError and the words for result codes, as the command-line tool words them."""
from typing import Optional

from ._results import DEVICE_STATUSES, MEANINGS, SIMULATOR_STATUSES

# Where a code came from decides what else it can be besides a library code.
LIBRARY = "library"  # only the library's own codes
ENCODER_STATUS = "encoder"  # block reads and writes, the readers, the installation card
DEVICE_STATUS = "device"  # the encoder's version read: a device status mapped to a code


def library_meaning(code: int) -> str:
    """The meaning of a code the library produces itself; "" for any other."""
    return MEANINGS.get(code, "")


def _device_statuses_for(code: int) -> str:
    if code == 6:
        return "a device status the library does not name"
    statuses = [str(status) for status, mapped in DEVICE_STATUSES if mapped == code and status != 0]
    return "device status " + " or ".join(statuses) if statuses else ""


def result_meaning(code: int, source: str = LIBRARY) -> str:
    """The meaning of a result code of a call whose results come from source."""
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
    """A call failed. code is the library's result code (None when an argument was
    refused before any call); meaning says what it means."""

    def __init__(self, code: Optional[int], meaning: str, function: str = "") -> None:
        self.code = code
        self.meaning = meaning
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{code}: {meaning}" if code is not None else f"{where}{meaning}")

    @classmethod
    def from_code(cls, code: int, function: str, source: str = LIBRARY) -> "ToblixError":
        return cls(code, result_meaning(code, source), function)


class ToblixArgumentError(ToblixError, ValueError):
    """An argument not in the form the call takes; nothing reached the library."""

    def __init__(self, meaning: str) -> None:
        super().__init__(None, meaning)


def check(code: int, function: str, source: str = LIBRARY) -> None:
    """Raises ToblixError for a non-zero result."""
    if code != 0:
        raise ToblixError.from_code(code, function, source)
