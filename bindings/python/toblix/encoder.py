"""The encoder in Python's idiom: methods that raise the errors of toblix.errors
instead of returning codes.

Thread rule: every method holds toblix.raw.lock, the process-wide lock, from
the port selection to the last exchange of its call, so any number of threads
may share one Encoder or use several; their calls run one at a time.
"""
import ctypes
import datetime
import re
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional, Sequence, Tuple

from . import forms, raw
from .errors import (DEVICE_STATUS, ENCODER_STATUS, LIBRARY, STATUS_AUTH_FAILED, STATUS_NO_CARD, CardError,
                     NoCardError, ToblixArgumentError, ToblixError, WrongKeyError, error_for, no_encoder)
from .forms import Rooms

DEFAULT_KEY = "FFFFFFFFFFFF"
"""The transport key a new card opens with."""


def _two_digit_year(text: str) -> int:
    # The library's years are 2000 to 2099, written with two digits.
    return 2000 + int(text)


def card_date(text: str) -> Optional[datetime.date]:
    """The date of ReadMessage's "YY-MM-DD" (the year 2000 + YY); None when it is no
    calendar date (a clock card's "00-00-00", a year field of 100 or more)."""
    match = re.fullmatch(r"([0-9]{2})-([0-9]{2})-([0-9]{2})", text)
    if match is None:
        return None
    try:
        return datetime.date(_two_digit_year(match.group(1)), int(match.group(2)), int(match.group(3)))
    except ValueError:
        return None


def event_time(stamp: str) -> Optional[datetime.datetime]:
    """The time of a record line's "YY-MM-DDHH:MM:SS" (the year 2000 + YY); None when
    it is no calendar time."""
    match = re.fullmatch(r"([0-9]{2})-([0-9]{2})-([0-9]{2})([0-9]{2}):([0-9]{2}):([0-9]{2})", stamp)
    if match is None:
        return None
    month, day, hour, minute, second = (int(group) for group in match.groups()[1:])
    try:
        return datetime.datetime(_two_digit_year(match.group(1)), month, day, hour, minute, second)
    except ValueError:
        return None


@dataclass(frozen=True)
class CardInfo:
    """What read_card reads back from a card.

    card_number: 0 to 4294967295. level: 0, 1, 2, 3, 10, 11, 12 or 13.
    code16: lower-case hexadecimal without leading zeros, as the card reader
    writes it ("12" for 0x0012). date: the card's date (year 2000 + YY), None
    when its date mode stores no calendar date. date_text: the date as the
    library gave it ("25-06-14"; "" when the card's date mode stores none)."""

    card_number: int
    level: int
    code16: str
    date: Optional[datetime.date]
    date_text: str


@dataclass(frozen=True)
class Event:
    """One event a lock logged: the card_number used and its time (year 2000 + YY;
    None when the record's stamp is no calendar time); text is the stamp as the
    library gave it ("YY-MM-DDHH:MM:SS")."""

    card_number: int
    time: Optional[datetime.datetime]
    text: str = ""


@dataclass(frozen=True)
class EventLog:
    """The events a lock left on a data-register card: the register's code16, its
    room ("1-2-003"), the count the lock keeps and the events listed."""

    code16: str
    room: str
    count: int
    events: List[Event] = field(default_factory=list)


_GUEST_OPTIONS = {"code16", "code24", "list_mode", "date_mode", "start", "date_bytes", "mode_bits",
                  "option1", "option0", "type_byte", "allow_wrapped_room"}


def _text(buffer: Any) -> str:
    return str(buffer.value.decode("latin-1"))


def parse_events(room_count: str, listing: str) -> Tuple[str, int, List[Event]]:
    """The room, the count and the events of ReadRecord's texts."""
    room = forms.room_from_text(room_count[:11])
    count_text = room_count[11:]
    if room is None or re.fullmatch(r"[0-9]+", count_text) is None:
        raise ToblixError(None, f"ReadRecord gave a room and count text of another shape: {room_count!r}")
    count = int(count_text)
    if count == 0:
        return room, 0, []
    head = "###" + room_count
    lines = listing[len(head):]
    if not listing.startswith(head) or len(lines) % 30:
        raise ToblixError(None, f"ReadRecord gave a listing of another shape: {listing[:60]!r}")
    events = []
    for start in range(0, len(lines), 30):
        line = lines[start:start + 30]  # card number (10), "10U", "YY-MM-DDHH:MM:SS", "0"
        if line[10:13] != "10U" or re.fullmatch(r"[0-9]{10}", line[:10]) is None:
            raise ToblixError(None, f"ReadRecord gave a record line of another shape: {line!r}")
        events.append(Event(int(line[:10]), event_time(line[13:29]), line[13:29]))
    return room, count, events


class Encoder:
    """The card encoder on a serial port (3 is COM3; on Linux TOBLIX_COM3 maps a
    device). Without a port, link() finds one.

    Every card call first asks the encoder for its version (one exchange), so
    that a missing encoder raises NoEncoderError (PortError when the port did
    not open) with its cause, never a card failure. A card failure raises
    NoCardError, WrongKeyError or CardError; a refusal of the encoder's own
    EncoderRefusedError; a malformed argument ToblixArgumentError before
    anything reaches the library. All are ToblixError."""

    def __init__(self, port: Optional[int] = None) -> None:
        """An encoder on port (1 to 255), or on the port link() will find."""
        self.port = None if port is None else forms.number(port, "port", 1, 255)

    # ---- link and versions ------------------------------------------------
    def link(self, first: Optional[int] = None, bound: int = 17) -> int:
        """Probes port first (the encoder's port, else 1), then ports 1 to bound-1;
        the port found, which the encoder keeps. NoEncoderError when none answers."""
        if first is None:
            first = self.port or 1
        forms.number(first, "first", 1, 255)
        forms.number(bound, "bound", 0, 256)
        version = ctypes.create_string_buffer(raw.TOBLIX_VERSION_TEXT_BYTES)
        with raw.lock:
            found = int(raw.LinkEncoder(bound, 0, 0, first, 0, 0, 0, version, 0, 0))
        if found < 1:
            raise no_encoder(found, "LinkEncoder", None)
        self.port = found
        return found

    def _port(self) -> int:
        if self.port is None:
            raise ToblixArgumentError("no port: give Encoder(port) or call link() first")
        return self.port

    def _select(self) -> None:
        # The raw block calls and the version read use the port stored last,
        # process-wide. KeyCard stores its port first and refuses a list mode
        # outside 0-4 before any exchange: the one export that selects a port
        # without touching it or any other (a probe would also try port 1).
        no_such_list_mode = -1
        raw.KeyCard(self._port(), 0, 0, 0, b"", b"", 0, b"", b"", b"", b"", b"", b"", 0, 0, no_such_list_mode,
                    0, 0, 0, 0, 0, 0, 0, 0, 0)

    def _version(self) -> str:
        # Under the caller's hold of raw.lock: the selection and the request together.
        self._select()
        version = ctypes.create_string_buffer(raw.TOBLIX_VERSION_TEXT_BYTES)
        code = int(raw.GetEquipmentVersion(0, version))
        if code != 0:
            raise no_encoder(code, "GetEquipmentVersion", self.port)
        return _text(version)

    def encoder_version(self) -> str:
        """The encoder's version text, such as "57EN1.01"."""
        with raw.lock:
            return self._version()

    def _card_call(self, function: str, call: Callable[[], int], source: str = LIBRARY,
                   probe: Optional[Tuple[int, bytes, bool]] = None) -> None:
        """Asks the encoder for its version, then makes call; raises the error that
        fits its result. probe (block, key, diversified) lets a failed card write be
        told apart: one block read says whether a card lies there and opens."""
        with raw.lock:
            self._version()
            code = call()
            if code == 0:
                return
            error = error_for(code, function, source, self.port)
            if probe is not None and type(error) in (CardError, WrongKeyError) and code != 103:
                error = self._probe(error, *probe)
            raise error

    def _probe(self, error: ToblixError, block: int, key: bytes, diversified: bool) -> ToblixError:
        self._select()
        data = (ctypes.c_uint8 * raw.TOBLIX_BLOCK_READ_BYTES)()
        status = int(raw.ReadMIFS(block, key, data))
        kind: Optional[type] = None
        if status == STATUS_NO_CARD:
            kind, detail = NoCardError, "no card on the encoder"
        elif status == STATUS_AUTH_FAILED and not diversified:
            kind, detail = WrongKeyError, f"the key does not open block {block}"
        if kind is None:
            return error
        assert error.code is not None
        found: ToblixError = kind(error.code, error.meaning, error.function, detail)
        return found

    # ---- raw blocks -------------------------------------------------------
    def read_block(self, block: int, key: str = DEFAULT_KEY) -> bytes:
        """The 16 bytes of block (0 to 255), read with key (12 hexadecimal digits)."""
        forms.number(block, "block", 0, 255)
        key_text = forms.key_text(key)
        data = (ctypes.c_uint8 * raw.TOBLIX_BLOCK_READ_BYTES)()

        def read() -> int:
            self._select()
            return int(raw.ReadMIFS(block, key_text, data))

        self._card_call("ReadMIFS", read, ENCODER_STATUS)
        return bytes(data[:16])

    def write_block(self, block: int, data: bytes, key: str = DEFAULT_KEY) -> None:
        """Writes 16 bytes to block (0 to 255, trailers too), with key."""
        forms.number(block, "block", 0, 255)
        if not isinstance(data, (bytes, bytearray)) or len(data) != 16:
            raise ToblixArgumentError("data: expected 16 bytes")
        key_text = forms.key_text(key)
        hex_data = bytes(data).hex().upper().encode()

        def write() -> int:
            self._select()
            return int(raw.WriteMIFS(block, key_text, hex_data))

        self._card_call("WriteMIFS", write, ENCODER_STATUS)

    def format_new_card(self, sector: int, system_key: str, card_key: str = DEFAULT_KEY,
                        diversify: bool = False) -> None:
        """Installs system_key as key A of sector (0 to 39), opening it with card_key."""
        forms.number(sector, "sector", 0, 39)
        system, card = forms.key_text(system_key, "system_key"), forms.key_text(card_key, "card_key")
        port = self._port()
        first = sector * 4 if sector < 32 else 128 + (sector - 32) * 16
        self._card_call("FormatNewCard",
                        lambda: int(raw.FormatNewCard(0, 0, int(bool(diversify)), 0, system, card, 0, sector, 0, port)),
                        probe=(first, card, diversify))

    # ---- cards ------------------------------------------------------------
    def _card(self, card_number: int, key: str, level: int, first_block: int, diversify: bool,
              code16: str, code24: str, when: Optional[datetime.datetime]) -> List[Any]:
        """The eight leading arguments of every card, and the date and time texts."""
        number = forms.as_int32(forms.number(card_number, "card_number", 0, 0xFFFFFFFF))
        forms.number(first_block, "first_block", 0, 255)
        forms.level(level)
        if not isinstance(diversify, (bool, int)):
            raise ToblixArgumentError(f"diversify {diversify!r}: expected True or False")
        args: List[Any] = [self._port(), number, first_block, int(bool(diversify)), forms.key_text(key),
                           forms.code16_text(code16), 0, forms.hex_text(code24, "code24", 6)]
        return args + list(forms.date_time(when))

    def _issue(self, function: str, args: Sequence[Any], source: str = LIBRARY) -> None:
        # args are the library's, its first eight the leading ones of _card.
        call = getattr(raw, function)
        self._card_call(function, lambda: int(call(*args)), source, probe=(args[2], args[4], bool(args[3])))

    def issue_guest_card(self, card_number: int, room: Rooms, valid_until: datetime.datetime,
                         key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                         diversify: bool = False, **options: Any) -> None:
        """A guest key card for one room ("1-2-003/05"), a list of rooms, a range
        ("1-2-001..1-2-020") or a list of ranges, valid until valid_until.

        options, as the command-line tool names them: code16 (4 hexadecimal
        digits), code24, list_mode, date_mode (0; 1 with date_bytes, three bytes;
        2, a stay from start, a datetime, to valid_until), mode_bits, option1,
        option0, type_byte, allow_wrapped_room (issue a room whose code passes
        65535 or reaches 65000, or a room 000, which are refused otherwise)."""
        unknown = set(options) - _GUEST_OPTIONS
        if unknown:
            raise ToblixArgumentError(f"unknown option {sorted(unknown)[0]!r}: expected one of "
                                      + ", ".join(sorted(_GUEST_OPTIONS)))
        if valid_until is None:
            raise ToblixArgumentError("valid_until is required")
        card = self._card(card_number, key, level, first_block, diversify, options.get("code16", "0000"),
                          options.get("code24", "0"), valid_until)
        list_mode, rooms = forms.guest_rooms(room, level, options.get("list_mode"),
                                             bool(options.get("allow_wrapped_room")))
        date_mode = forms.number(options.get("date_mode", 0), "date_mode", 0, 2)
        start = options.get("start")
        if (date_mode == 2) != (start is not None):
            raise ToblixArgumentError("start belongs to date_mode 2, and date_mode 2 needs it")
        # A stay (date mode 2) runs from the first date and time to the second.
        first, second = card[8:], [b"", b""]
        if date_mode == 2:
            first, second = list(forms.date_time(start, "start")), card[8:]
        date_bytes = list(options.get("date_bytes", (0, 0, 0)))
        if len(date_bytes) != 3:
            raise ToblixArgumentError("date_bytes: expected three bytes")
        for value in date_bytes:
            forms.number(value, "date_bytes", 0, 255)
        records = "".join(forms.room_record(r) for r in rooms).encode()
        args = [*card[:8], records, *second, *first, level,
                forms.number(options.get("mode_bits", 0), "mode_bits", 0, 3), list_mode, len(rooms), date_mode,
                *date_bytes, int(bool(options.get("option1"))), int(bool(options.get("option0"))), 0,
                forms.number(options.get("type_byte", 0), "type_byte", 0, 255)]
        self._issue("KeyCard", args)

    def issue_clear_card(self, card_number: int = 0, type_byte: int = 0,
                         when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY, level: int = 0,
                         first_block: int = 4, diversify: bool = False, code16: str = "0000",
                         code24: str = "0") -> None:
        """A clear card dated when (now by default); type_byte 0 to 255."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        self._issue("ClearCard", [*card, level, 0, forms.number(type_byte, "type_byte", 0, 255)])

    def issue_checkout_card(self, card_number: int = 0, type_byte: int = 0,
                            when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY, level: int = 0,
                            first_block: int = 4, diversify: bool = False, code16: str = "0000",
                            code24: str = "0") -> None:
        """A checkout card dated when (now by default); type_byte 0 to 255."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        self._issue("CheckoutCard", [*card, level, 0, forms.number(type_byte, "type_byte", 0, 255)])

    def issue_stop_card(self, card_number: int = 0, value: int = 0, when: Optional[datetime.datetime] = None,
                        key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                        diversify: bool = False, code16: str = "0000", code24: str = "0") -> None:
        """A stop card dated when (now by default); value 0 to 65535."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        self._issue("StopCard", [*card, level, 0, forms.number(value, "value", 0, 0xFFFF)])

    def issue_blacklist_card(self, card_number: int = 0, value: int = 0, flag: bool = False,
                             when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY,
                             level: int = 0, first_block: int = 4, diversify: bool = False,
                             code16: str = "0000", code24: str = "0") -> None:
        """A blacklist card for value (a card number, 0 to 4294967295); flag sets its kind."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        value32 = forms.as_int32(forms.number(value, "value", 0, 0xFFFFFFFF))
        self._issue("BlacklistCard", [*card, level, 0, value32, int(bool(flag))])

    def issue_cipher_card(self, card_number: int = 0, level: int = 0, room: Optional[str] = None,
                          when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY,
                          first_block: int = 4, diversify: bool = False, code16: str = "0000",
                          code24: str = "0", allow_wrapped_room: bool = False) -> None:
        """A cipher card; levels 1, 2 and 3 name a building, a floor or a room by room,
        the others none (allow_wrapped_room as for a guest card)."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        if (level in (1, 2, 3)) != (room is not None):
            raise ToblixArgumentError(f"room: a cipher card of level {level} "
                                      + ("needs one" if level in (1, 2, 3) else "holds none"))
        record = (forms.room_record(forms.parse_room(room, allow_wrapped_room)).encode() if room is not None
                  else b"")
        self._issue("CipherCard", [*card[:8], record, *card[8:], level])

    def issue_delete_card(self, value: int = 0, when: Optional[datetime.datetime] = None,
                          key: str = DEFAULT_KEY, first_block: int = 4, diversify: bool = False,
                          code16: str = "0000") -> None:
        """A delete card; value (0 to 4294967295) stands where other cards hold their
        card number."""
        card = self._card(value, key, 0, first_block, diversify, code16, "0", when)
        self._issue("DelCard", [*card[:7], *card[8:]])

    def issue_clock_card(self, card_number: int = 0, when: Optional[datetime.datetime] = None,
                         key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                         diversify: bool = False, code16: str = "0000", code24: str = "0") -> None:
        """A clock card that sets the locks' clocks to when (now by default)."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        self._issue("ClockCard", [*card, level, 0])

    def issue_data_register_card(self, card_number: int = 0, word22: int = 0, half24: int = 0,
                                 key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                                 diversify: bool = False, code16: str = "0000", code24: str = "0") -> None:
        """A card a lock logs its events onto (read them with read_events(first_block));
        word22 0 to 65535, half24 0 to 131071 (its half is stored)."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, None)
        word = forms.number(word22, "word22", 0, 0xFFFF)
        half = forms.number(half24, "half24", 0, 2 * 0xFFFF + 1)
        self._issue("FormatDataRegister", [*card[:8], None, None, level, 0, word, half, 0, 0])

    def issue_installation_card(self, system_key: str, values: Sequence[str] = (), byte38: int = 0,
                                byte30: int = 0, word28: int = 0, clock: bool = False, options: int = 0x43,
                                when: Optional[datetime.datetime] = None, code16: str = "0000") -> None:
        """Blocks 60-62, written with the transport key: the system key and up to eight
        24-bit hexadecimal values in card order for the locks."""
        key = forms.key_text(system_key, "system_key")
        if isinstance(values, str) or len(values) > 8:
            raise ToblixArgumentError("values: at most eight values, given as a list")
        v = [forms.hex_text(text, "values", 6) for text in values] + [b"0"] * (8 - len(values))
        bits = forms.number(options, "options", 0, 0x7F)
        bit = [(bits >> n) & 1 for n in range(7)]
        date, time = forms.date_time(when)
        port = self._port()
        # The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13;
        # option bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one.
        args = [port, forms.number(byte38, "byte38", 0, 255), int(bool(clock)), key, forms.code16_text(code16), 0,
                v[0], v[1], v[2], v[3], v[5], v[6], v[7], v[4], date, time, 0, 0, 0,
                forms.number(byte30, "byte30", 0, 255), forms.number(word28, "word28", 0, 0xFFFF),
                1 - bit[0], 1 - bit[6], bit[2], 0, bit[4], 0, 0, 1 - bit[1], bit[3], 0, bit[5], 0, 0]
        self._card_call("InstallationCard", lambda: int(raw.InstallationCard(*args)), ENCODER_STATUS)

    # ---- reading ----------------------------------------------------------
    def read_card(self, key: str = DEFAULT_KEY, first_block: int = 4, diversify: bool = False) -> CardInfo:
        """What the card holds from first_block: its number, level, Code16 and date."""
        forms.number(first_block, "first_block", 0, 255)
        key_text = forms.key_text(key)
        port = self._port()
        number, level = ctypes.c_int32(), ctypes.c_int32()
        code16 = ctypes.create_string_buffer(raw.TOBLIX_CODE16_TEXT_BYTES)
        date = ctypes.create_string_buffer(raw.TOBLIX_DATE_TEXT_BYTES)
        self._card_call("ReadMessage", lambda: int(raw.ReadMessage(port, first_block, int(bool(diversify)),
                                                                   number, 0, level, key_text, code16, 0, date)),
                        ENCODER_STATUS)
        return CardInfo(number.value & 0xFFFFFFFF, level.value, _text(code16), card_date(_text(date)), _text(date))

    def read_events(self, header_block: int = 4, key: str = DEFAULT_KEY, diversify: bool = False) -> EventLog:
        """The events a lock logged onto a data-register card whose header is at header_block."""
        forms.number(header_block, "header_block", 0, 255)
        key_text = forms.key_text(key)
        port = self._port()
        ints = [ctypes.c_int32() for _ in range(5)]  # info word, count, listed, status bits, info read
        code16 = ctypes.create_string_buffer(raw.TOBLIX_CODE16_TEXT_BYTES)
        room_count = ctypes.create_string_buffer(raw.TOBLIX_ROOM_COUNT_TEXT_BYTES)
        listing = ctypes.create_string_buffer(raw.TOBLIX_RECORD_LIST_BYTES)
        self._card_call("ReadRecord", lambda: int(raw.ReadRecord(port, header_block, int(bool(diversify)),
                                                                 *ints, key_text, code16, room_count, listing)),
                        ENCODER_STATUS)
        room, count, events = parse_events(_text(room_count), _text(listing) if ints[2].value else "")
        return EventLog(_text(code16), room, count, events)
