"""The forms the command-line tool reads (rooms, dates, keys) and the texts the library takes.

Every check matches the whole text (a trailing newline is no digit) and
takes ASCII digits and letters only."""
import datetime
import re
from typing import List, Optional, Sequence, Tuple, Union

from .errors import ToblixArgumentError

_ROOM = re.compile(r"(\d{1,2})-(\d{1,2})-(\d{1,3})(?:/(\d{1,2}))?", re.ASCII)
_ROOM_FORM = "expected BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003 or 1-2-003/05"
_HEX = re.compile(r"[0-9A-Fa-f]*")

Room = Tuple[int, int, int, int]  # building, floor, room, extra
Rooms = Union[None, str, Sequence[str]]

LEVELS = (0, 1, 2, 3, 10, 11, 12, 13)


# The every-room card (level 0) opens the codes up to 65000; a card holds the low 16 bits.
EVERY_ROOM_LAST_CODE = 65000
ALLOW_WRAPPED = "allow_wrapped_room=True issues it anyway, for locks installed so"


def room_text(code: int) -> str:
    """ "B-F-RRR" of the room whose code is code (0 to 65535)."""
    return f"{code // 3200 + 1}-{code % 3200 // 100 + 1}-{code % 100:03d}"


def parse_room(text: str, allow_wrapped: bool = False) -> Room:
    """ "B-F-RRR" or "B-F-RRR/EE" as (building, floor, room, extra): building 1 to 99,
    floor 1 to 32, room 0 to 99. Unless allow_wrapped, refused too: a room whose code
    passes 65535 (the card would open another room), or reaches 65000 (past the
    every-room card), and a room 000 (which the building and floor cards leave out)."""
    match = _ROOM.fullmatch(text) if isinstance(text, str) else None
    if not match:
        raise ToblixArgumentError(f"room {text!r}: {_ROOM_FORM}")
    building, floor, room = (int(match.group(n)) for n in (1, 2, 3))
    extra = int(match.group(4) or 0)
    if not 1 <= building <= 99:
        raise ToblixArgumentError(f"room '{text}': the building must be 1 to 99")
    if not 1 <= floor <= 32:
        raise ToblixArgumentError(f"room '{text}': the floor must be 1 to 32")
    if room > 99:
        raise ToblixArgumentError(f"room '{text}': the room must be 0 to 99 (a floor holds 100 room numbers)")
    code = full_room_code((building, floor, room, extra))
    if allow_wrapped:
        pass
    elif code > 0xFFFF:
        raise ToblixArgumentError(f"room '{text}': its code {code} passes 65535, so the card would hold "
                                  f"{code & 0xFFFF} and open room {room_text(code & 0xFFFF)}; {ALLOW_WRAPPED}")
    elif code >= EVERY_ROOM_LAST_CODE:
        raise ToblixArgumentError(f"room '{text}': its code {code} lies past {EVERY_ROOM_LAST_CODE}, the last the "
                                  f"every-room card opens; {ALLOW_WRAPPED}")
    elif room == 0:
        raise ToblixArgumentError(f"room '{text}': a room 000 is left out by the building and floor cards; "
                                  f"{ALLOW_WRAPPED}")
    return building, floor, room, extra


def full_room_code(room: Room) -> int:
    """The code a lock compares for a room, before the card keeps its low 16 bits."""
    building, floor, number, _ = room
    return ((building - 1) * 32 + (floor - 1)) * 100 + number


def room_code(room: Room) -> int:
    """The 16-bit code the card stores for a room."""
    return full_room_code(room) & 0xFFFF


def room_record(room: Room) -> str:
    """The 11-character room record "00BBFFRRREE"."""
    building, floor, number, extra = room
    return f"00{building:02d}{floor:02d}{number:03d}{extra:02d}"


def parse_range(text: str, allow_wrapped: bool = False) -> Tuple[Room, Room]:
    """ "FIRST..LAST" as its two rooms, the last not before the first."""
    first, dots, last = text.partition("..")
    if not dots:
        raise ToblixArgumentError(f"range '{text}': expected FIRST..LAST such as 1-2-001..1-2-020")
    span = parse_room(first, allow_wrapped), parse_room(last, allow_wrapped)
    if full_room_code(span[1]) < full_room_code(span[0]):
        raise ToblixArgumentError(f"range '{text}': the last room comes before the first")
    return span


def room_from_text(text: str) -> Optional[str]:
    """ "01BBFFRRR00" -> "B-F-RRR"; None for another shape."""
    if len(text) != 11 or re.fullmatch(r"[0-9]{7}", text[2:9]) is None:
        return None
    return f"{int(text[2:4])}-{int(text[4:6])}-{int(text[6:9]):03d}"


# The list modes of a guest card: what its room list holds.
ONE_ROOM, ROOM_SPAN, ROOM_LIST, RANGE_LIST, NO_ROOM = range(5)
MAX_ROOMS, MAX_RANGES = 10, 9
MAX_RANGE_WIDTH = 255  # a range entry keeps its last room as one byte past the first


def guest_rooms(rooms: Rooms, level: int, list_mode: Optional[int],
                allow_wrapped: bool = False) -> Tuple[int, List[Room]]:
    """The list mode and room records of a guest card, chosen as the command-line tool does:
    one room, a list of rooms, one range or a list of ranges ("FIRST..LAST")."""
    texts = [rooms] if isinstance(rooms, str) else list(rooms or [])
    ranges = [t for t in texts if ".." in t]
    singles = [t for t in texts if ".." not in t]
    if ranges and singles:
        raise ToblixArgumentError("rooms and ranges cannot be mixed on one card")
    if list_mode is None:
        if ranges:
            list_mode = ROOM_SPAN if len(ranges) == 1 and level not in (0, 1, 2) else RANGE_LIST
        elif not singles:
            list_mode = NO_ROOM
        else:
            list_mode = ONE_ROOM if len(singles) == 1 else ROOM_LIST
    if list_mode not in range(5):
        raise ToblixArgumentError(f"list_mode {list_mode}: expected 0 to 4")
    span = [room for text in ranges for room in parse_range(text, allow_wrapped)]
    listed = [parse_room(text, allow_wrapped) for text in singles]
    mode = f"list mode {list_mode}"

    def require(ok: bool, message: str) -> None:
        if not ok:
            raise ToblixArgumentError(message)

    if list_mode == ONE_ROOM:
        require(len(listed) == 1 and not ranges, f"{mode} holds exactly one room")
        return list_mode, listed
    if list_mode == ROOM_SPAN:
        if level == 0:
            require(not texts, f"{mode} at level 0 opens every room: give no room")
            return list_mode, [(1, 1, 0, 0)]
        if level in (1, 2):
            require(len(listed) == 1 and not ranges, f"{mode} at level {level} takes one room of the "
                    + ("building" if level == 1 else "floor") + " it opens")
            return list_mode, listed
        require(len(ranges) == 1 and not singles, f"{mode} holds exactly one range")
        return list_mode, span
    if list_mode == ROOM_LIST:
        require(not ranges, f"{mode} holds rooms, not ranges")
        require(len(listed) <= MAX_ROOMS, "a card holds at most 10 rooms")
        return list_mode, listed
    if list_mode == RANGE_LIST:
        if level == 12:
            require(not ranges, f"{mode} at level 12 lists floors: give one room per floor, not ranges")
            require(len(listed) <= MAX_RANGES, "a card holds at most 9 floors")
            return list_mode, listed
        require(not singles, f"{mode} holds ranges, not rooms")
        require(len(ranges) <= MAX_RANGES, "a card holds at most 9 ranges")
        for text, first, last in zip(ranges, span[::2], span[1::2]):
            width = full_room_code(last) - full_room_code(first)
            require(width <= MAX_RANGE_WIDTH, f"range '{text}' spans {width} codes; a card's range holds at most "
                    f"{MAX_RANGE_WIDTH}")
        return list_mode, span
    require(not texts, f"{mode} holds no room: give no room")
    return list_mode, []


def _hex_digits(text: object, low: int, high: int) -> bool:
    return isinstance(text, str) and low <= len(text) <= high and _HEX.fullmatch(text) is not None


def key_text(key: str, what: str = "key") -> bytes:
    """A sector key: exactly 12 hexadecimal digits, either case; the library's text."""
    if not _hex_digits(key, 12, 12):
        raise ToblixArgumentError(f"{what} {key!r}: expected 12 hexadecimal digits such as FFFFFFFFFFFF")
    return key.upper().encode("ascii")


def code16_text(text: str, what: str = "code16") -> bytes:
    """Code16: exactly 4 hexadecimal digits, either case."""
    if not _hex_digits(text, 4, 4):
        raise ToblixArgumentError(f"{what} {text!r}: expected 4 hexadecimal digits such as 1A2B")
    return text.upper().encode("ascii")


def hex_text(text: str, what: str, max_digits: int) -> bytes:
    """1 to max_digits hexadecimal digits, either case, after an optional 0x."""
    digits = text[2:] if isinstance(text, str) and text[:2] in ("0x", "0X") else text
    if not _hex_digits(digits, 1, max_digits):
        raise ToblixArgumentError(f"{what} {text!r}: expected 1 to {max_digits} hexadecimal digits")
    return str(digits).upper().encode("ascii")


def ascii_text(text: str, what: str) -> bytes:
    """A text the library reads as bytes: ASCII, without NUL (which would cut it)."""
    try:
        data = text.encode("ascii")
    except (AttributeError, UnicodeEncodeError):
        raise ToblixArgumentError(f"{what} {text!r}: expected an ASCII text") from None
    if b"\0" in data:
        raise ToblixArgumentError(f"{what} {text!r}: a text cannot hold a NUL")
    return data


def number(value: int, what: str, low: int, high: int) -> int:
    """value itself when it is a whole number (not a bool) from low to high."""
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ToblixArgumentError(f"{what} {value!r}: must be {low} to {high}")
    return value


def as_int32(value: int) -> int:
    """A value of 0 to 2**32-1 as the signed 32-bit argument that carries its bits."""
    return value - (1 << 32) if value >= 1 << 31 else value


def level(value: int) -> int:
    """value itself when it is a level: 0, 1, 2, 3, 10, 11, 12 or 13."""
    if isinstance(value, bool) or not isinstance(value, int) or value not in LEVELS:
        raise ToblixArgumentError(f"level {value!r}: expected a level: 0, 1, 2, 3, 10, 11, 12 or 13")
    return value


def date_time(when: Optional[datetime.datetime], what: str = "date") -> Tuple[bytes, bytes]:
    """ "YY-MM-DD" and "HH:MM:SS" of a datetime of 2000 to 2099; None is now."""
    if when is None:
        when = datetime.datetime.now()
    if not isinstance(when, datetime.datetime):
        raise ToblixArgumentError(f"{what} {when!r}: expected a datetime.datetime")
    if not 2000 <= when.year <= 2099:
        raise ToblixArgumentError(f"{what} {when:%Y-%m-%d}: the year must be 2000 to 2099")
    return when.strftime("%y-%m-%d").encode(), when.strftime("%H:%M:%S").encode()
