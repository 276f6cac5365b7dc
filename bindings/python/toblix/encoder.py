"""The encoder in Python's idiom: methods that raise ToblixError instead of returning codes."""
import ctypes
import datetime
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple

from . import forms, raw
from .errors import DEVICE_STATUS, ENCODER_STATUS, ToblixArgumentError, ToblixError, check
from .forms import Rooms

DEFAULT_KEY = "FFFFFFFFFFFF"


@dataclass(frozen=True)
class CardInfo:
    card_number: int
    level: int
    code16: str  # lower-case hexadecimal
    date: str  # "YY-MM-DD"; "" when the card's date mode stores none


@dataclass(frozen=True)
class Event:
    card_number: int
    time: Optional[datetime.datetime]  # None when the record's stamp is no calendar time


@dataclass(frozen=True)
class EventLog:
    code16: str
    room: str  # "1-2-003"
    count: int  # the events the lock counted
    events: List[Event] = field(default_factory=list)


_GUEST_OPTIONS = {"code16", "code24", "list_mode", "date_mode", "second_date", "date_bytes", "mode_bits",
                  "option1", "option0", "type_byte"}


def _text(buffer: Any) -> str:
    return str(buffer.value.decode("latin-1"))


def _event_time(stamp: str) -> Optional[datetime.datetime]:
    try:
        return datetime.datetime.strptime(stamp, "%y-%m-%d%H:%M:%S")
    except ValueError:
        return None


def parse_events(room_count: str, listing: str) -> Tuple[str, int, List[Event]]:
    """The room, the count and the events of ReadRecord's texts."""
    room = forms.room_from_text(room_count[:11])
    count_text = room_count[11:]
    if room is None or not count_text.isdigit():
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
        if line[10:13] != "10U" or not line[:10].isdigit():
            raise ToblixError(None, f"ReadRecord gave a record line of another shape: {line!r}")
        events.append(Event(int(line[:10]), _event_time(line[13:29])))
    return room, count, events


class Encoder:
    """The card encoder on a serial port (3 is COM3; on Linux TOBLIX_COM3 maps a device).
    Without a port, link() finds one."""

    def __init__(self, port: Optional[int] = None) -> None:
        self.port = None if port is None else forms.number(port, "port", 1, 255)

    # ---- link and versions ------------------------------------------------
    def link(self, first: Optional[int] = None, bound: int = 17) -> int:
        """Probes port first (the encoder's port, else 1), then ports 1 to bound-1; the port found."""
        if first is None:
            first = self.port or 1
        forms.number(first, "first", 1, 255)
        forms.number(bound, "bound", 0, 256)
        version = ctypes.create_string_buffer(raw.TOBLIX_VERSION_TEXT_BYTES)
        found = int(raw.LinkEncoder(bound, 0, 0, first, 0, 0, 0, version, 0, 0))
        if found < 1:
            raise ToblixError.from_code(found, "LinkEncoder")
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
        port = self._port()
        no_such_list_mode = -1
        raw.KeyCard(port, 0, 0, 0, b"", b"", 0, b"", b"", b"", b"", b"", b"", 0, 0, no_such_list_mode,
                    0, 0, 0, 0, 0, 0, 0, 0, 0)

    def encoder_version(self) -> str:
        self._select()
        version = ctypes.create_string_buffer(raw.TOBLIX_VERSION_TEXT_BYTES)
        check(raw.GetEquipmentVersion(0, version), "GetEquipmentVersion", DEVICE_STATUS)
        return _text(version)

    # ---- raw blocks -------------------------------------------------------
    def read_block(self, block: int, key: str = DEFAULT_KEY) -> bytes:
        """The block's 16 bytes."""
        forms.number(block, "block", 0, 255)
        key_text = forms.key_text(key)
        self._select()
        data = (ctypes.c_uint8 * raw.TOBLIX_BLOCK_READ_BYTES)()
        check(raw.ReadMIFS(block, key_text, data), "ReadMIFS", ENCODER_STATUS)
        return bytes(data[:16])

    def write_block(self, block: int, data: bytes, key: str = DEFAULT_KEY) -> None:
        forms.number(block, "block", 0, 255)
        if not isinstance(data, (bytes, bytearray)) or len(data) != 16:
            raise ToblixArgumentError("data: expected 16 bytes")
        key_text = forms.key_text(key)
        self._select()
        check(raw.WriteMIFS(block, key_text, bytes(data).hex().upper().encode()), "WriteMIFS", ENCODER_STATUS)

    def format_new_card(self, sector: int, system_key: str, card_key: str = DEFAULT_KEY,
                        diversify: bool = False) -> None:
        """Installs system_key as key A of sector (0 to 39), opening it with card_key."""
        forms.number(sector, "sector", 0, 39)
        system, card = forms.key_text(system_key, "system_key"), forms.key_text(card_key, "card_key")
        check(raw.FormatNewCard(0, 0, int(diversify), 0, system, card, 0, sector, 0, self._port()),
              "FormatNewCard")

    # ---- cards ------------------------------------------------------------
    def _card(self, card_number: int, key: str, level: int, first_block: int, diversify: bool,
              code16: str, code24: str, when: Optional[datetime.datetime]) -> List[Any]:
        """The eight leading arguments of every card, and the date and time texts."""
        number = forms.as_int32(forms.number(card_number, "card_number", 0, 0xFFFFFFFF))
        forms.number(first_block, "first_block", 0, 255)
        forms.level(level)
        args: List[Any] = [self._port(), number, first_block, int(diversify), forms.key_text(key),
                           forms.hex_text(code16, "code16", 4), 0, forms.hex_text(code24, "code24", 6)]
        return args + list(forms.date_time(when))

    def issue_guest_card(self, card_number: int, room: Rooms, valid_until: datetime.datetime,
                         key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                         diversify: bool = False, **options: Any) -> None:
        """A guest key card for one room ("1-2-003/05"), a list of rooms, a range
        ("1-2-001..1-2-020") or a list of ranges, valid until valid_until. options, as
        the command-line tool names them: code16, code24, list_mode, date_mode,
        second_date (a datetime), date_bytes (three bytes), mode_bits, option1, option0,
        type_byte."""
        unknown = set(options) - _GUEST_OPTIONS
        if unknown:
            raise ToblixArgumentError(f"unknown option {sorted(unknown)[0]!r}: expected one of "
                                      + ", ".join(sorted(_GUEST_OPTIONS)))
        if valid_until is None:
            raise ToblixArgumentError("valid_until is required")
        card = self._card(card_number, key, level, first_block, diversify, options.get("code16", "0"),
                          options.get("code24", "0"), valid_until)
        list_mode, rooms = forms.guest_rooms(room, level, options.get("list_mode"))
        date_mode = forms.number(options.get("date_mode", 0), "date_mode", 0, 2)
        second = options.get("second_date")
        if (date_mode == 2) != (second is not None):
            raise ToblixArgumentError("second_date belongs to date_mode 2, and date_mode 2 needs it")
        second_texts = forms.date_time(second, "second_date") if second is not None else (b"", b"")
        date_bytes = list(options.get("date_bytes", (0, 0, 0)))
        if len(date_bytes) != 3:
            raise ToblixArgumentError("date_bytes: expected three bytes")
        for value in date_bytes:
            forms.number(value, "date_bytes", 0, 255)
        records = "".join(forms.room_record(r) for r in rooms).encode()
        code = raw.KeyCard(*card[:8], records, *second_texts, *card[8:], level,
                           forms.number(options.get("mode_bits", 0), "mode_bits", 0, 3), list_mode,
                           len(rooms), date_mode, *date_bytes, int(bool(options.get("option1"))),
                           int(bool(options.get("option0"))), 0,
                           forms.number(options.get("type_byte", 0), "type_byte", 0, 255))
        check(code, "KeyCard")

    def issue_clear_card(self, card_number: int = 0, type_byte: int = 0,
                         when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY, level: int = 0,
                         first_block: int = 4, diversify: bool = False, code16: str = "0",
                         code24: str = "0") -> None:
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        check(raw.ClearCard(*card, level, 0, forms.number(type_byte, "type_byte", 0, 255)), "ClearCard")

    def issue_checkout_card(self, card_number: int = 0, type_byte: int = 0,
                            when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY, level: int = 0,
                            first_block: int = 4, diversify: bool = False, code16: str = "0",
                            code24: str = "0") -> None:
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        check(raw.CheckoutCard(*card, level, 0, forms.number(type_byte, "type_byte", 0, 255)),
              "CheckoutCard")

    def issue_stop_card(self, card_number: int = 0, value: int = 0, when: Optional[datetime.datetime] = None,
                        key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                        diversify: bool = False, code16: str = "0", code24: str = "0") -> None:
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        check(raw.StopCard(*card, level, 0, forms.number(value, "value", 0, 0xFFFF)), "StopCard")

    def issue_blacklist_card(self, card_number: int = 0, value: int = 0, flag: bool = False,
                             when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY,
                             level: int = 0, first_block: int = 4, diversify: bool = False,
                             code16: str = "0", code24: str = "0") -> None:
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        value32 = forms.as_int32(forms.number(value, "value", 0, 0xFFFFFFFF))
        check(raw.BlacklistCard(*card, level, 0, value32, int(flag)), "BlacklistCard")

    def issue_cipher_card(self, card_number: int = 0, level: int = 0, room: Optional[str] = None,
                          when: Optional[datetime.datetime] = None, key: str = DEFAULT_KEY,
                          first_block: int = 4, diversify: bool = False, code16: str = "0",
                          code24: str = "0") -> None:
        """Levels 1, 2 and 3 name a building, a floor or a room by room; the others none."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        if (level in (1, 2, 3)) != (room is not None):
            raise ToblixArgumentError(f"room: a cipher card of level {level} "
                                      + ("needs one" if level in (1, 2, 3) else "holds none"))
        record = forms.room_record(forms.parse_room(room)).encode() if room is not None else b""
        check(raw.CipherCard(*card[:8], record, *card[8:], level), "CipherCard")

    def issue_delete_card(self, value: int = 0, when: Optional[datetime.datetime] = None,
                          key: str = DEFAULT_KEY, first_block: int = 4, diversify: bool = False,
                          code16: str = "0") -> None:
        """value stands where other cards hold their card number."""
        card = self._card(value, key, 0, first_block, diversify, code16, "0", when)
        check(raw.DelCard(*card[:7], *card[8:]), "DelCard")

    def issue_clock_card(self, card_number: int = 0, when: Optional[datetime.datetime] = None,
                         key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                         diversify: bool = False, code16: str = "0", code24: str = "0") -> None:
        """Sets the locks' clocks to when (now by default)."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, when)
        check(raw.ClockCard(*card, level, 0), "ClockCard")

    def issue_data_register_card(self, card_number: int = 0, word22: int = 0, half24: int = 0,
                                 key: str = DEFAULT_KEY, level: int = 0, first_block: int = 4,
                                 diversify: bool = False, code16: str = "0", code24: str = "0") -> None:
        """A card a lock logs its events onto (read them with read_events(first_block))."""
        card = self._card(card_number, key, level, first_block, diversify, code16, code24, None)
        word = forms.number(word22, "word22", 0, 0xFFFF)
        half = forms.number(half24, "half24", 0, 2 * 0xFFFF + 1)
        check(raw.FormatDataRegister(*card[:8], None, None, level, 0, word, half, 0, 0), "FormatDataRegister")

    def issue_installation_card(self, system_key: str, values: Sequence[str] = (), byte38: int = 0,
                                byte30: int = 0, word28: int = 0, clock: bool = False, options: int = 0x43,
                                when: Optional[datetime.datetime] = None, code16: str = "0") -> None:
        """Blocks 60-62, written with the transport key: the system key and up to eight
        24-bit hexadecimal values in card order for the locks."""
        key = forms.key_text(system_key, "system_key")
        if len(values) > 8:
            raise ToblixArgumentError("values: at most eight values")
        v = [forms.hex_text(text, "values", 6) for text in values] + [b"0"] * (8 - len(values))
        bits = forms.number(options, "options", 0, 0x7F)
        bit = [(bits >> n) & 1 for n in range(7)]
        date, time = forms.date_time(when)
        # The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13;
        # option bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one.
        code = raw.InstallationCard(
            self._port(), forms.number(byte38, "byte38", 0, 255), int(clock), key,
            forms.hex_text(code16, "code16", 4), 0, v[0], v[1], v[2], v[3], v[5], v[6], v[7], v[4], date, time,
            0, 0, 0, forms.number(byte30, "byte30", 0, 255), forms.number(word28, "word28", 0, 0xFFFF),
            1 - bit[0], 1 - bit[6], bit[2], 0, bit[4], 0, 0, 1 - bit[1], bit[3], 0, bit[5], 0, 0)
        check(code, "InstallationCard", ENCODER_STATUS)

    # ---- reading ----------------------------------------------------------
    def read_card(self, key: str = DEFAULT_KEY, first_block: int = 4, diversify: bool = False) -> CardInfo:
        forms.number(first_block, "first_block", 0, 255)
        key_text = forms.key_text(key)
        number, level = ctypes.c_int32(), ctypes.c_int32()
        code16 = ctypes.create_string_buffer(raw.TOBLIX_CODE16_TEXT_BYTES)
        date = ctypes.create_string_buffer(raw.TOBLIX_DATE_TEXT_BYTES)
        check(raw.ReadMessage(self._port(), first_block, int(diversify), ctypes.byref(number), 0,
                              ctypes.byref(level), key_text, code16, 0, date), "ReadMessage", ENCODER_STATUS)
        return CardInfo(number.value & 0xFFFFFFFF, level.value, _text(code16), _text(date))

    def read_events(self, header_block: int = 4, key: str = DEFAULT_KEY, diversify: bool = False) -> EventLog:
        """The events a lock logged onto a data-register card whose header is at header_block."""
        forms.number(header_block, "header_block", 0, 255)
        key_text = forms.key_text(key)
        ints = [ctypes.c_int32() for _ in range(5)]  # info word, count, listed, status bits, info read
        code16 = ctypes.create_string_buffer(raw.TOBLIX_CODE16_TEXT_BYTES)
        room_count = ctypes.create_string_buffer(raw.TOBLIX_ROOM_COUNT_TEXT_BYTES)
        listing = ctypes.create_string_buffer(raw.TOBLIX_RECORD_LIST_BYTES)
        code = raw.ReadRecord(self._port(), header_block, int(diversify), *(ctypes.byref(i) for i in ints),
                              key_text, code16, room_count, listing)
        check(code, "ReadRecord", ENCODER_STATUS)
        room, count, events = parse_events(_text(room_count), _text(listing) if ints[2].value else "")
        return EventLog(_text(code16), room, count, events)
