"""Issue and read hotel-lock cards on the card encoder, through the toblix library.

    import datetime, toblix
    encoder = toblix.Encoder(3)                      # COM3; TOBLIX_COM3 on Linux
    encoder.issue_guest_card(1001, "1-2-003/05", datetime.datetime(2025, 6, 14, 12, 0))
    print(encoder.read_card())

Every failure raises ToblixError (code, meaning); toblix.raw holds the 26
functions as the library exports them.
"""
from . import raw
from .encoder import CardInfo, Encoder, Event, EventLog
from .errors import ToblixArgumentError, ToblixError, result_meaning
from .utils import append_tex, cal_cryption, hex_to_dec, library_version, number_and, xor_data_check, xorss

__all__ = ["raw", "Encoder", "CardInfo", "Event", "EventLog", "ToblixError", "ToblixArgumentError",
           "result_meaning", "library_version", "xorss", "xor_data_check", "hex_to_dec", "number_and",
           "cal_cryption", "append_tex"]
