"""The result vocabulary, generated from share/*.tsv; edit those files."""

from typing import Dict, List, Tuple

# The header's names of the library's result codes.
TOBLIX_OK = 0
TOBLIX_NO_ENCODER = -1
TOBLIX_PORT_OPEN_FAILED = 2
TOBLIX_ARGUMENTS_REFUSED = 101
TOBLIX_CARD_KEY_LENGTH = 102
TOBLIX_ALREADY_FORMATTED = 103
TOBLIX_CARD_KEY_REFUSED = 104
TOBLIX_TRAILER_WRITE_FAILED = 105
TOBLIX_SECTOR_OUT_OF_RANGE = 106
TOBLIX_NOT_SUPPORTED = 121
TOBLIX_BLOCK_WRITE_FAILED = 212
TOBLIX_SERIAL_READ_FAILED = 223
TOBLIX_BAD_HEADER = 235
TOBLIX_BAD_LENGTH = 239
TOBLIX_BAD_CHECK = 240
TOBLIX_PORT_SETTINGS_FAILED = 252
TOBLIX_TIMEOUT = 253
TOBLIX_APPEND_FAILED = 301
TOBLIX_TEXT_TOO_LONG = 302

MEANINGS: Dict[int, str] = {
    0: 'success',
    -1: 'no encoder answered on any port tried',
    2: 'opening the serial port failed, or reading its settings failed',
    101: "the library refused the combination of the card's arguments",
    102: 'the card key is not 12 characters long',
    103: 'the sector already opens with the system key',
    104: 'the sector does not open with the card key given',
    105: 'writing the new sector trailer failed',
    106: 'the sector is outside 0 to 39',
    121: 'not supported: the function returns at once and does nothing',
    212: 'writing a block of the card failed',
    223: "reading the card's serial number for key diversification failed",
    235: 'the reply frame does not begin with the fixed header',
    239: "the reply's length byte is not the one expected",
    240: "the reply frame's check value is wrong",
    252: "applying the serial port's settings or read time-outs failed",
    253: 'no reply from the encoder, or the reply stopped before its end',
    301: 'the text could not be appended to the file',
    302: 'the text is longer than 12 characters',
}

# Device status -> the code the library maps it to; every other status gives 6.
DEVICE_STATUSES: List[Tuple[int, int]] = [
    (0, 0),
    (10, 211),
    (128, 235),
    (129, 236),
    (130, 230),
    (131, 233),
    (132, 240),
    (133, 215),
    (134, 216),
    (138, 242),
    (144, 2),
    (145, 254),
    (146, 253),
    (147, 252),
    (148, 251),
    (149, 250),
    (150, 249),
    (151, 248),
    (152, 247),
    (153, 246),
    (154, 244),
    (155, 242),
    (156, 242),
    (157, 240),
    (158, 238),
    (159, 237),
    (160, 236),
    (161, 235),
    (162, 234),
    (163, 246),
    (164, 222),
    (165, 212),
    (166, 219),
    (167, 208),
    (168, 207),
    (249, 239),
    (250, 243),
    (251, 209),
    (252, 210),
    (253, 230),
    (254, 232),
]

# The simulator's status bytes: a refusal names them "in the simulator".
SIMULATOR_STATUSES: Dict[int, str] = {
    1: 'no card on the encoder',
    4: "authentication failed: the key does not open the block's sector",
    5: 'block refused: the access bits forbid it, or the card has no such block',
    9: 'bad request: unknown command, wrong payload length or a damaged frame',
}

# The output buffer sizes of include/toblix.h, terminating NUL included.
TOBLIX_VERSION_TEXT_BYTES = 11
TOBLIX_DLL_VERSION_BYTES = 17
TOBLIX_BLOCK_READ_BYTES = 20
TOBLIX_CODE16_TEXT_BYTES = 5
TOBLIX_DATE_TEXT_BYTES = 10
TOBLIX_ROOM_COUNT_TEXT_BYTES = 17
TOBLIX_MAX_EVENT_RECORDS = 240
TOBLIX_RECORD_LIST_BYTES = 7220
TOBLIX_CODE_TEXT_BYTES = 13
