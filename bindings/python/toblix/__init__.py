"""Issue and read hotel-lock cards on the card encoder, through the toblix library.

    import datetime, toblix
    encoder = toblix.Encoder(3)                      # COM3; TOBLIX_COM3 on Linux
    encoder.issue_guest_card(1001, "1-2-003/05", datetime.datetime(2025, 6, 14, 12, 0))
    print(encoder.read_card())

Every failure raises a ToblixError (code, meaning) of the class that says what
failed: NoEncoderError (PortError), NoCardError, WrongKeyError, CardError,
EncoderRefusedError, ToblixArgumentError. toblix.raw holds the 26 functions as
the library exports them; the TOBLIX_* names are its result codes. Any thread
may call anything: the calls run one at a time behind toblix.raw.lock.
"""
from . import raw
from ._results import (TOBLIX_ALREADY_FORMATTED, TOBLIX_APPEND_FAILED, TOBLIX_ARGUMENTS_REFUSED, TOBLIX_BAD_CHECK,
                       TOBLIX_BAD_HEADER, TOBLIX_BAD_LENGTH, TOBLIX_BLOCK_WRITE_FAILED, TOBLIX_CARD_KEY_LENGTH,
                       TOBLIX_CARD_KEY_REFUSED, TOBLIX_NO_ENCODER, TOBLIX_NOT_SUPPORTED, TOBLIX_OK,
                       TOBLIX_PORT_OPEN_FAILED, TOBLIX_PORT_SETTINGS_FAILED, TOBLIX_SECTOR_OUT_OF_RANGE,
                       TOBLIX_SERIAL_READ_FAILED, TOBLIX_TEXT_TOO_LONG, TOBLIX_TIMEOUT,
                       TOBLIX_TRAILER_WRITE_FAILED)
from .encoder import DEFAULT_KEY, CardInfo, Encoder, Event, EventLog
from .errors import (CAUSE_BUSY, CAUSE_GARBLED, CAUSE_MISSING, CAUSE_NOT_SERIAL, CAUSE_OPEN_FAILED,
                     CAUSE_PERMISSION, CAUSE_SILENT, CAUSE_UNMAPPED, DEVICE_STATUS, ENCODER_STATUS, LIBRARY,
                     CardError, EncoderRefusedError, NoCardError, NoEncoderError, PortError, ToblixArgumentError,
                     ToblixError, WrongKeyError, result_meaning)
from .utils import append_tex, cal_cryption, hex_to_dec, library_version, number_and, xor_data_check, xorss

RESULT_CODES = [name for name in dir() if name.startswith("TOBLIX_")]

__all__ = ["raw", "Encoder", "CardInfo", "Event", "EventLog", "DEFAULT_KEY", "ToblixError", "ToblixArgumentError",
           "NoEncoderError", "PortError", "CardError", "NoCardError", "WrongKeyError", "EncoderRefusedError",
           "result_meaning", "LIBRARY", "ENCODER_STATUS", "DEVICE_STATUS", "library_version", "xorss",
           "xor_data_check", "hex_to_dec", "number_and", "cal_cryption", "append_tex"] + RESULT_CODES + [
    name for name in dir() if name.startswith("CAUSE_")]
