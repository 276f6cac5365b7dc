{ Toblix: the card encoder library for Free Pascal (Delphi mode) and Delphi.

  The 26 functions are declared exactly as include/toblix.h has them, under
  their own names: PAnsiChar for texts, LongInt for integers, PLongInt for
  integer outputs, PByte for byte buffers; imported stdcall from TOBLIX.dll on
  Windows (the 32-bit DLL's convention; the 64-bit DLL has only one), cdecl
  from libtoblix elsewhere, and each called under the unit's process-wide lock
  (ToblixEnter/ToblixLeave). Outputs go into caller buffers of the
  TOBLIX_*_BYTES sizes (the header's, in ToblixResults.inc).

  TToblixEncoder and the Toblix* functions do the same work in Pascal's idiom,
  from any thread: a failed call raises an EToblixError of the class that says
  what failed (EToblixNoEncoder, EToblixPortError, EToblixCardError,
  EToblixNoCard, EToblixWrongKey, EToblixEncoderRefused), an argument out of
  form EArgumentException before anything reaches the library. }
unit Toblix;

{$IFDEF FPC}
  {$MODE DELPHI}{$H+}
  {$IFDEF UNIX}{$DEFINE TOBLIX_FPC_UNIX}{$ENDIF}  { the port check's system calls }
{$ENDIF}

interface

uses
  SysUtils;

{$I ToblixResults.inc}

const
  { The library the 26 come from: TOBLIX.dll on Windows, libtoblix.so.1 (linked as -ltoblix) elsewhere. }
{$IFDEF MSWINDOWS}
  ToblixLibrary = 'TOBLIX.dll';
{$ELSE}
  ToblixLibrary = 'toblix';
{$ENDIF}

  { The output sizes (TOBLIX_*_BYTES, terminating NUL included) are the
    header's, under its names, in ToblixResults.inc; these two are inputs' rules. }
  TOBLIX_CODE_DATA_BYTES = 12;      { CalCryption's data bytes (read) }
  TOBLIX_XOR_CHECK_MIN_BYTES = 3;   { XORDataCheck writes 2 characters or '-1' over its input }

  { The transport key a new card opens with. }
  ToblixDefaultKey = 'FFFFFFFFFFFF';

{ XORSS's output size: the first text's digits padded to 8, rounded up to even, and a NUL. }
function ToblixXorssBytes(const First: AnsiString): LongInt;

{ ---- The library's 26 functions ----
  Each call holds the process-wide lock (ToblixEnter/ToblixLeave). Hold it
  yourself around a call that stores the port and the ReadMIFS, WriteMIFS or
  GetEquipmentVersion that uses it. The buffers are the caller's: PAnsiChar
  carries no size, so give each output at least its TOBLIX_*_BYTES. }
{ Probes port FirstPort, then 1 to Bound-1; the port found, or -1. Version: at least TOBLIX_VERSION_TEXT_BYTES. }
function LinkEncoder(Bound, A2, A3, FirstPort, A5, A6, A7: LongInt; Version: PAnsiChar; A9,
  A10: LongInt): LongInt;

{ Returns 121 at once. }
function LinkDataRegister(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10: LongInt): LongInt;

{ The encoder's version text on the port stored last, into Version (TOBLIX_VERSION_TEXT_BYTES). }
function GetEquipmentVersion(Ignored: LongInt; Version: PAnsiChar): LongInt;

{ The library's version text into Version (TOBLIX_DLL_VERSION_BYTES). }
function GetDllVersion(Version: PAnsiChar): LongInt;

{ Block's 16 bytes and 4 more into Data (TOBLIX_BLOCK_READ_BYTES), read with Key on the port stored last. }
function ReadMIFS(Block: LongInt; Key: PAnsiChar; Data: PByte): LongInt;

{ Writes 32 hexadecimal digits to Block with Key, on the port stored last. }
function WriteMIFS(Block: LongInt; Key, Data: PAnsiChar): LongInt;

{ Installs SystemKey as key A of Sector, opening it with CardKey. }
function FormatNewCard(A1, A2, Diversify, A4: LongInt; SystemKey, CardKey: PAnsiChar; A7, Sector, A9,
  Port: LongInt): LongInt;

{ Issues a guest key card. }
function KeyCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt; Code24,
  Rooms, SecondDate, SecondTime, Date, Time: PAnsiChar; Level, ModeBits, ListMode, RecordCount, DateMode,
  Extra1, Extra2, Extra3, Option1, Option0, A24, TypeByte: LongInt): LongInt;

{ Issues a clear card. }
function ClearCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;

{ Issues a checkout card. }
function CheckoutCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;

{ Issues a stop card. }
function StopCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, Value: LongInt): LongInt;

{ Issues a blacklist card. }
function BlacklistCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, Value, Flag: LongInt): LongInt;

{ Issues a cipher card. }
function CipherCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Rooms, Date, Time: PAnsiChar; Level: LongInt): LongInt;

{ Issues a delete card. }
function DelCard(Port, Value, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt; Date,
  Time: PAnsiChar): LongInt;

{ Writes the installation card (blocks 60-62). }
function InstallationCard(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt; Hex7, Hex8,
  Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28, Option22,
  Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33, A34: LongInt): LongInt;

{ Returns 121 at once. }
function InstallationCard2(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt; Hex7, Hex8,
  Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28, Option22,
  Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33, A34: LongInt): LongInt;

{ Issues a clock card. }
function ClockCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12: LongInt): LongInt;

{ Prepares a data-register card. }
function FormatDataRegister(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, A9, A10: PAnsiChar; Level, A12, Value13, Value14, A15, A16: LongInt): LongInt;

{ Reads a card back: Code16 (TOBLIX_CODE16_TEXT_BYTES) and Date (TOBLIX_DATE_TEXT_BYTES). }
function ReadMessage(Port, FirstBlock, Diversify: LongInt; CardNumber: PLongInt; A5: LongInt; Level: PLongInt;
  Key, Code16: PAnsiChar; A9: LongInt; Date: PAnsiChar): LongInt;

{ The event records a lock left: Code16, RoomCount and List of TOBLIX_CODE16_TEXT_BYTES,
  TOBLIX_ROOM_COUNT_TEXT_BYTES and TOBLIX_RECORD_LIST_BYTES. }
function ReadRecord(Port, HeaderBlock, Diversify: LongInt; InfoWord, Count, Listed, StatusBits,
  InfoRead: PLongInt; Key, Code16, RoomCount, List: PAnsiChar): LongInt;

{ First XOR Second XOR a constant into Output (ToblixXorssBytes(First)). }
function XORSS(First, Second, Output: PAnsiChar): LongInt;

{ The XOR check of the text, written over it (room for TOBLIX_XOR_CHECK_MIN_BYTES at least). }
function XORDataCheck(Text: PAnsiChar): LongInt;

{ The value of a hexadecimal text as a signed 32-bit number. }
function HexToDec(Text: PAnsiChar): LongInt;

{ A AND B. }
function NumberAnd(A, B: LongInt): LongInt;

{ A 12-character code into Output (TOBLIX_CODE_TEXT_BYTES) from Text and 12 bytes of Data. }
function CalCryption(Text, Output: PAnsiChar; Data: PByte): LongInt;

{ Appends Text to the file, creating it when needed. }
function AppendTex(FileName, Text: PAnsiChar): LongInt;

{ Hold the process-wide lock around every call of the library (re-entrant):
  every function above and every TToblixEncoder method take it themselves. }
procedure ToblixEnter;
{ Leave the lock ToblixEnter took. }
procedure ToblixLeave;

{ ---- The idiomatic layer ----
  Any thread may call anything: each method holds the lock from the port
  selection to its last exchange. (Free Pascal on Unix: put cthreads first
  in the program's uses, as for any threaded program.) Every integer
  parameter is an Int64, so that a value out of range is seen and refused
  with EArgumentException, never wrapped. }
type
  { Where a code came from decides what else it can be besides a library code. }
  TToblixResultSource = (trsLibrary, trsEncoderStatus, trsDeviceStatus);

  { Why no encoder answered, where the binding can tell: unknown, the port maps
    to no device, the device is missing, busy (another program holds it), not
    this user's, did not open, refuses serial settings, nothing answers,
    something answers but not with the encoder's frames. }
  TToblixPortCause = (tpcUnknown, tpcUnmapped, tpcMissing, tpcBusy, tpcPermission, tpcOpenFailed, tpcNotSerial,
    tpcSilent, tpcGarbled);

  { A call failed: Code is the library's result code, Meaning its words as the
    command-line tool has them, FunctionName the library function, Detail what
    the binding found out besides. The subclasses say what failed. }
  EToblixError = class(Exception)
  private
    FCode: LongInt;
    FMeaning, FFunctionName, FDetail: string;
  public
    constructor Create(ACode: LongInt; const AMeaning, AFunction: string; const ADetail: string = '');
    property Code: LongInt read FCode;
    property Meaning: string read FMeaning;
    property FunctionName: string read FFunctionName;
    property Detail: string read FDetail;
  end;

  { No encoder answered on Port (0 for a scan); Cause and CauseText say why, where the binding can tell. }
  EToblixNoEncoder = class(EToblixError)
  private
    FPort: LongInt;
    FCause: TToblixPortCause;
  public
    constructor CreateFor(ACode: LongInt; const AMeaning, AFunction: string; APort: LongInt;
      ACause: TToblixPortCause; const ACauseText: string);
    property Port: LongInt read FPort;
    property Cause: TToblixPortCause read FCause;
    property CauseText: string read FDetail;
  end;

  { The port did not open (code 2) or refused its settings (252). }
  EToblixPortError = class(EToblixNoEncoder);
  { The encoder answered, and the card call failed at the card. }
  EToblixCardError = class(EToblixError);
  { No card lies on the encoder. }
  EToblixNoCard = class(EToblixCardError);
  { The key given does not open the card's sector. }
  EToblixWrongKey = class(EToblixCardError);
  { The encoder refused the command with a status of its own. }
  EToblixEncoderRefused = class(EToblixError);

  { What ReadCard reads back: the card number (0 to 4294967295), the level, Code16
    in lower-case hexadecimal ('12' for $0012), the date as the library gave it
    ('YY-MM-DD'; '' when the card's date mode stores none) and as a calendar
    date (the year 2000 + YY) when HasDate. }
  TToblixCardInfo = record
    CardNumber: Cardinal;
    Level: LongInt;
    Code16: string;
    Date: string;
    DateValue: TDateTime;
    HasDate: Boolean;
  end;

  { One event a lock logged: the card number and its time (the year 2000 + YY);
    HasTime False when the record's stamp is no calendar time; Text the stamp
    as the library gave it ('YY-MM-DDHH:MM:SS'). }
  TToblixEvent = record
    CardNumber: Cardinal;
    Time: TDateTime;
    HasTime: Boolean;
    Text: string;
  end;

  { The events a lock left on a data-register card: the register's Code16, its
    room ('1-2-003'), the count the lock keeps, the events listed. }
  TToblixEventLog = record
    Code16: string;
    Room: string;
    Count: LongInt;
    Events: array of TToblixEvent;
  end;

  { The guest card's further options, named as the command-line tool names
    them (ToblixGuestOptions gives the defaults): Code16 exactly 4 hexadecimal
    digits, Code24 1 to 6, ListMode (-1: chosen from the rooms given), DateMode
    0; 1 with DateBytes; 2, a stay from Start to the card's ValidUntil. }
  TToblixGuestOptions = record
    Code16, Code24: string;
    ListMode: Int64;
    DateMode: Int64;
    Start: TDateTime;
    DateBytes: array[0..2] of Int64;
    ModeBits: Int64;
    Option1, Option0: Boolean;
    TypeByte: Int64;
    { Issue a room whose code passes 65535 or reaches 65000, or a room 000, which
      are refused otherwise (for locks installed so). }
    AllowWrappedRoom: Boolean;
  end;

  { The card encoder on a serial port (3 is COM3; on Linux TOBLIX_COM3 maps a
    device). Created without a port, Link finds one. Every card call first asks the
    encoder for its version (one exchange), so that a missing encoder raises
    EToblixNoEncoder (EToblixPortError when the port did not open), never a
    card failure; a failed card write is followed by one block read that tells
    EToblixNoCard from EToblixWrongKey. A When of 0 stands for now. }
  TToblixEncoder = class
  private
    FPort: LongInt;
    function CheckedPort: LongInt;
    procedure Select;
    function Version: string;
    procedure Finish(Code: LongInt; const FunctionName: string; Source: TToblixResultSource; ProbeBlock: LongInt;
      const ProbeKey: AnsiString; Diversified: Boolean);
  public
    { An encoder on the port Link will find. }
    constructor Create; overload;
    { An encoder on APort (1 to 255). }
    constructor Create(APort: Int64); overload;
    { The encoder's port; 0 until given or found. }
    property Port: LongInt read FPort;
    { Probes port First (the encoder's port, else 1), then 1 to Bound-1; the port found. }
    function Link(First: Int64 = 0; Bound: Int64 = 17): LongInt;
    { The encoder's version text, such as '57EN1.01'. }
    function EncoderVersion: string;
    { The 16 bytes of Block (0 to 255), read with Key (12 hexadecimal digits). }
    function ReadBlock(Block: Int64; const Key: string = ToblixDefaultKey): TBytes;
    { Writes 16 bytes to Block (0 to 255, trailers too) with Key. }
    procedure WriteBlock(Block: Int64; const Data: TBytes; const Key: string = ToblixDefaultKey);
    { Installs SystemKey as key A of Sector (0 to 39), opening it with CardKey. }
    procedure FormatNewCard(Sector: Int64; const SystemKey: string; const CardKey: string = ToblixDefaultKey;
      Diversify: Boolean = False);
    { A guest card for one room ('1-2-003/05'), several, one range ('1-2-001..1-2-020') or several;
      none: list mode 4. }
    procedure IssueGuestCard(CardNumber: Int64; const Rooms: array of string; ValidUntil: TDateTime;
      const Key: string = ToblixDefaultKey; Level: Int64 = 0; FirstBlock: Int64 = 4;
      Diversify: Boolean = False); overload;
    { The same with the further options. }
    procedure IssueGuestCard(CardNumber: Int64; const Rooms: array of string; ValidUntil: TDateTime;
      const Options: TToblixGuestOptions; const Key: string = ToblixDefaultKey; Level: Int64 = 0;
      FirstBlock: Int64 = 4; Diversify: Boolean = False); overload;
    { A clear card; TypeByte 0 to 255. }
    procedure IssueClearCard(CardNumber: Int64 = 0; TypeByte: Int64 = 0; When: TDateTime = 0;
      const Key: string = ToblixDefaultKey; Level: Int64 = 0; FirstBlock: Int64 = 4;
      Diversify: Boolean = False; const Code16: string = '0000'; const Code24: string = '0');
    { A checkout card; TypeByte 0 to 255. }
    procedure IssueCheckoutCard(CardNumber: Int64 = 0; TypeByte: Int64 = 0; When: TDateTime = 0;
      const Key: string = ToblixDefaultKey; Level: Int64 = 0; FirstBlock: Int64 = 4;
      Diversify: Boolean = False; const Code16: string = '0000'; const Code24: string = '0');
    { A stop card; Value 0 to 65535. }
    procedure IssueStopCard(CardNumber: Int64 = 0; Value: Int64 = 0; When: TDateTime = 0;
      const Key: string = ToblixDefaultKey; Level: Int64 = 0; FirstBlock: Int64 = 4;
      Diversify: Boolean = False; const Code16: string = '0000'; const Code24: string = '0');
    { A blacklist card for Value (a card number, 0 to 4294967295); Flag sets its kind. }
    procedure IssueBlacklistCard(CardNumber: Int64 = 0; Value: Int64 = 0; Flag: Boolean = False;
      When: TDateTime = 0; const Key: string = ToblixDefaultKey; Level: Int64 = 0; FirstBlock: Int64 = 4;
      Diversify: Boolean = False; const Code16: string = '0000'; const Code24: string = '0');
    { A cipher card; levels 1, 2 and 3 name a building, a floor or a room by Room; the others none
      (AllowWrappedRoom as in the guest card's options). }
    procedure IssueCipherCard(CardNumber: Int64 = 0; Level: Int64 = 0; const Room: string = '';
      When: TDateTime = 0; const Key: string = ToblixDefaultKey; FirstBlock: Int64 = 4;
      Diversify: Boolean = False; const Code16: string = '0000'; const Code24: string = '0';
      AllowWrappedRoom: Boolean = False);
    { A delete card; Value stands where other cards hold their card number. }
    procedure IssueDeleteCard(Value: Int64 = 0; When: TDateTime = 0; const Key: string = ToblixDefaultKey;
      FirstBlock: Int64 = 4; Diversify: Boolean = False; const Code16: string = '0000');
    { A clock card that sets the locks' clocks to When. }
    procedure IssueClockCard(CardNumber: Int64 = 0; When: TDateTime = 0; const Key: string = ToblixDefaultKey;
      Level: Int64 = 0; FirstBlock: Int64 = 4; Diversify: Boolean = False; const Code16: string = '0000';
      const Code24: string = '0');
    { A card a lock logs its events onto (read them with ReadEvents(FirstBlock)); Word22 0 to 65535,
      Half24 0 to 131071 (its half is stored). }
    procedure IssueDataRegisterCard(CardNumber: Int64 = 0; Word22: Int64 = 0; Half24: Int64 = 0;
      const Key: string = ToblixDefaultKey; Level: Int64 = 0; FirstBlock: Int64 = 4;
      Diversify: Boolean = False; const Code16: string = '0000'; const Code24: string = '0');
    { Blocks 60-62 with the transport key: the system key and up to eight 24-bit hex values in card order. }
    procedure IssueInstallationCard(const SystemKey: string; const Values: array of string; Byte38: Int64 = 0;
      Byte30: Int64 = 0; Word28: Int64 = 0; Clock: Boolean = False; Options: Int64 = $43;
      When: TDateTime = 0; const Code16: string = '0000');
    { What the card holds from FirstBlock: its number, level, Code16 and date. }
    function ReadCard(const Key: string = ToblixDefaultKey; FirstBlock: Int64 = 4;
      Diversify: Boolean = False): TToblixCardInfo;
    { The events a lock logged onto a data-register card whose header is at HeaderBlock. }
    function ReadEvents(HeaderBlock: Int64 = 4; const Key: string = ToblixDefaultKey;
      Diversify: Boolean = False): TToblixEventLog;
  end;

{ The guest card options' defaults: Code16 '0000', Code24 '0', ListMode -1, the rest 0. }
function ToblixGuestOptions: TToblixGuestOptions;
{ The meaning of a code the library produces itself; '' for any other. }
function ToblixLibraryMeaning(Code: LongInt): string;
{ The meaning of a result code of a call whose results come from Source, in the command-line tool's words. }
function ToblixResultMeaning(Code: LongInt; Source: TToblixResultSource = trsLibrary): string;
{ The library's version text, such as 'MF1 20.00-090908'. }
function ToblixLibraryVersion: string;
{ First XOR Second XOR the library's constant, as upper-case hexadecimal text (ASCII texts). }
function ToblixXorss(const First, Second: string): string;
{ The two-digit XOR check of a hexadecimal text; '-1' for fewer than 4 characters. }
function ToblixXorDataCheck(const Text: string): string;
{ The value of a hexadecimal text, as a signed 32-bit number ('FFFFFFFF' is -1). }
function ToblixHexToDec(const Text: string): LongInt;
{ A AND B, each -2147483648 to 2147483647. }
function ToblixNumberAnd(A, B: Int64): LongInt;
{ A 12-character code from an ASCII text of at most 12 characters and 12 data bytes. }
function ToblixCalCryption(const Text: string; const Data: TBytes): string;
{ Appends Text (ASCII) to the file, creating it when needed; nothing is appended on failure. }
procedure ToblixAppendTex(const FileName, Text: string);

implementation

uses
  {$IFDEF TOBLIX_FPC_UNIX}BaseUnix, Unix, UnixType, TermIO,{$ENDIF} SyncObjs, DateUtils;

{ ---- The process-wide lock and the library's functions under it ---- }

var
  CallLock: TCriticalSection;  { re-entrant, in Free Pascal and Delphi alike }

procedure ToblixEnter;
begin
  CallLock.Enter;
end;

procedure ToblixLeave;
begin
  CallLock.Leave;
end;

function ImportedLinkEncoder(Bound, A2, A3, FirstPort, A5, A6, A7: LongInt; Version: PAnsiChar; A9,
  A10: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'LinkEncoder';

function ImportedLinkDataRegister(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'LinkDataRegister';

function ImportedGetEquipmentVersion(Ignored: LongInt; Version: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'GetEquipmentVersion';

function ImportedGetDllVersion(Version: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'GetDllVersion';

function ImportedReadMIFS(Block: LongInt; Key: PAnsiChar; Data: PByte): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'ReadMIFS';

function ImportedWriteMIFS(Block: LongInt; Key, Data: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'WriteMIFS';

function ImportedFormatNewCard(A1, A2, Diversify, A4: LongInt; SystemKey, CardKey: PAnsiChar; A7, Sector, A9,
  Port: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'FormatNewCard';

function ImportedKeyCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Rooms, SecondDate, SecondTime, Date, Time: PAnsiChar; Level, ModeBits, ListMode, RecordCount,
  DateMode, Extra1, Extra2, Extra3, Option1, Option0, A24, TypeByte: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'KeyCard';

function ImportedClearCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'ClearCard';

function ImportedCheckoutCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'CheckoutCard';

function ImportedStopCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, Date, Time: PAnsiChar; Level, A12, Value: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'StopCard';

function ImportedBlacklistCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, Date, Time: PAnsiChar; Level, A12, Value, Flag: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'BlacklistCard';

function ImportedCipherCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, Rooms, Date, Time: PAnsiChar; Level: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'CipherCard';

function ImportedDelCard(Port, Value, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Date, Time: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'DelCard';

function ImportedInstallationCard(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt; Hex7,
  Hex8, Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28,
  Option22, Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33,
  A34: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'InstallationCard';

function ImportedInstallationCard2(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt; Hex7,
  Hex8, Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28,
  Option22, Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33,
  A34: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'InstallationCard2';

function ImportedClockCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, Date, Time: PAnsiChar; Level, A12: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'ClockCard';

function ImportedFormatDataRegister(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, A9, A10: PAnsiChar; Level, A12, Value13, Value14, A15, A16: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'FormatDataRegister';

function ImportedReadMessage(Port, FirstBlock, Diversify: LongInt; CardNumber: PLongInt; A5: LongInt;
  Level: PLongInt; Key, Code16: PAnsiChar; A9: LongInt; Date: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'ReadMessage';

function ImportedReadRecord(Port, HeaderBlock, Diversify: LongInt; InfoWord, Count, Listed, StatusBits,
  InfoRead: PLongInt; Key, Code16, RoomCount, List: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'ReadRecord';

function ImportedXORSS(First, Second, Output: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'XORSS';

function ImportedXORDataCheck(Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'XORDataCheck';

function ImportedHexToDec(Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'HexToDec';

function ImportedNumberAnd(A, B: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'NumberAnd';

function ImportedCalCryption(Text, Output: PAnsiChar; Data: PByte): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'CalCryption';

function ImportedAppendTex(FileName, Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name 'AppendTex';

function LinkEncoder(Bound, A2, A3, FirstPort, A5, A6, A7: LongInt; Version: PAnsiChar; A9,
  A10: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedLinkEncoder(Bound, A2, A3, FirstPort, A5, A6, A7, Version, A9, A10);
  finally
    ToblixLeave;
  end;
end;

function LinkDataRegister(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedLinkDataRegister(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10);
  finally
    ToblixLeave;
  end;
end;

function GetEquipmentVersion(Ignored: LongInt; Version: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedGetEquipmentVersion(Ignored, Version);
  finally
    ToblixLeave;
  end;
end;

function GetDllVersion(Version: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedGetDllVersion(Version);
  finally
    ToblixLeave;
  end;
end;

function ReadMIFS(Block: LongInt; Key: PAnsiChar; Data: PByte): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedReadMIFS(Block, Key, Data);
  finally
    ToblixLeave;
  end;
end;

function WriteMIFS(Block: LongInt; Key, Data: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedWriteMIFS(Block, Key, Data);
  finally
    ToblixLeave;
  end;
end;

function FormatNewCard(A1, A2, Diversify, A4: LongInt; SystemKey, CardKey: PAnsiChar; A7, Sector, A9,
  Port: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedFormatNewCard(A1, A2, Diversify, A4, SystemKey, CardKey, A7, Sector, A9, Port);
  finally
    ToblixLeave;
  end;
end;

function KeyCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt; Code24,
  Rooms, SecondDate, SecondTime, Date, Time: PAnsiChar; Level, ModeBits, ListMode, RecordCount, DateMode,
  Extra1, Extra2, Extra3, Option1, Option0, A24, TypeByte: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedKeyCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Rooms,
    SecondDate, SecondTime, Date, Time, Level, ModeBits, ListMode, RecordCount, DateMode, Extra1, Extra2,
    Extra3, Option1, Option0, A24, TypeByte);
  finally
    ToblixLeave;
  end;
end;

function ClearCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedClearCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Date, Time,
    Level, A12, TypeByte);
  finally
    ToblixLeave;
  end;
end;

function CheckoutCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedCheckoutCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Date,
    Time, Level, A12, TypeByte);
  finally
    ToblixLeave;
  end;
end;

function StopCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, Value: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedStopCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Date, Time,
    Level, A12, Value);
  finally
    ToblixLeave;
  end;
end;

function BlacklistCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, Value, Flag: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedBlacklistCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Date,
    Time, Level, A12, Value, Flag);
  finally
    ToblixLeave;
  end;
end;

function CipherCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Rooms, Date, Time: PAnsiChar; Level: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedCipherCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Rooms, Date,
    Time, Level);
  finally
    ToblixLeave;
  end;
end;

function DelCard(Port, Value, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt; Date,
  Time: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedDelCard(Port, Value, FirstBlock, Diversify, Key, Code16, A7, Date, Time);
  finally
    ToblixLeave;
  end;
end;

function InstallationCard(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt; Hex7, Hex8,
  Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28, Option22,
  Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33, A34: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedInstallationCard(Port, Byte38, ClockFlag, Key, Hex5, A6, Hex7, Hex8, Hex9, Hex10, Hex11,
    Hex12, Hex13, Hex14, Date, Time, A17, A18, A19, Byte30, Word28, Option22, Option23, Option24, A25,
    Option26, A27, A28, Option29, Option30, A31, Option32, A33, A34);
  finally
    ToblixLeave;
  end;
end;

function InstallationCard2(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt; Hex7, Hex8,
  Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28, Option22,
  Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33, A34: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedInstallationCard2(Port, Byte38, ClockFlag, Key, Hex5, A6, Hex7, Hex8, Hex9, Hex10, Hex11,
    Hex12, Hex13, Hex14, Date, Time, A17, A18, A19, Byte30, Word28, Option22, Option23, Option24, A25,
    Option26, A27, A28, Option29, Option30, A31, Option32, A33, A34);
  finally
    ToblixLeave;
  end;
end;

function ClockCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedClockCard(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, Date, Time,
    Level, A12);
  finally
    ToblixLeave;
  end;
end;

function FormatDataRegister(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, A9, A10: PAnsiChar; Level, A12, Value13, Value14, A15, A16: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedFormatDataRegister(Port, CardNumber, FirstBlock, Diversify, Key, Code16, A7, Code24, A9,
    A10, Level, A12, Value13, Value14, A15, A16);
  finally
    ToblixLeave;
  end;
end;

function ReadMessage(Port, FirstBlock, Diversify: LongInt; CardNumber: PLongInt; A5: LongInt; Level: PLongInt;
  Key, Code16: PAnsiChar; A9: LongInt; Date: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedReadMessage(Port, FirstBlock, Diversify, CardNumber, A5, Level, Key, Code16, A9, Date);
  finally
    ToblixLeave;
  end;
end;

function ReadRecord(Port, HeaderBlock, Diversify: LongInt; InfoWord, Count, Listed, StatusBits,
  InfoRead: PLongInt; Key, Code16, RoomCount, List: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedReadRecord(Port, HeaderBlock, Diversify, InfoWord, Count, Listed, StatusBits, InfoRead,
    Key, Code16, RoomCount, List);
  finally
    ToblixLeave;
  end;
end;

function XORSS(First, Second, Output: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedXORSS(First, Second, Output);
  finally
    ToblixLeave;
  end;
end;

function XORDataCheck(Text: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedXORDataCheck(Text);
  finally
    ToblixLeave;
  end;
end;

function HexToDec(Text: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedHexToDec(Text);
  finally
    ToblixLeave;
  end;
end;

function NumberAnd(A, B: LongInt): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedNumberAnd(A, B);
  finally
    ToblixLeave;
  end;
end;

function CalCryption(Text, Output: PAnsiChar; Data: PByte): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedCalCryption(Text, Output, Data);
  finally
    ToblixLeave;
  end;
end;

function AppendTex(FileName, Text: PAnsiChar): LongInt;
begin
  ToblixEnter;
  try
    Result := ImportedAppendTex(FileName, Text);
  finally
    ToblixLeave;
  end;
end;

function ToblixXorssBytes(const First: AnsiString): LongInt;
var
  Digits: LongInt;
begin
  Digits := Length(First);
  if Digits < 8 then Digits := 8;
  Result := Digits + Digits mod 2 + 1;
end;

{ ---- Result words, as the command-line tool words them ---- }

function ToblixLibraryMeaning(Code: LongInt): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to ToblixMeaningCount - 1 do
    if ToblixMeaningCodes[I] = Code then Result := ToblixMeaningTexts[I];
end;

function DeviceStatusesFor(Code: LongInt): string;
var
  I: Integer;
begin
  Result := '';
  if Code = 6 then Exit('a device status the library does not name');
  for I := 0 to ToblixDeviceStatusCount - 1 do
    if (ToblixDeviceStatuses[2 * I + 1] = Code) and (ToblixDeviceStatuses[2 * I] <> 0) then
    begin
      if Result <> '' then Result := Result + ' or ';
      Result := Result + IntToStr(ToblixDeviceStatuses[2 * I]);
    end;
  if Result <> '' then Result := 'device status ' + Result;
end;

function ToblixResultMeaning(Code: LongInt; Source: TToblixResultSource): string;
var
  Library_, Statuses: string;
  I: Integer;
begin
  Library_ := ToblixLibraryMeaning(Code);
  if Code = 0 then Exit(Library_);
  if (Source = trsEncoderStatus) and (Code >= 1) and (Code <= 255) then
  begin
    Statuses := 'encoder status ' + IntToStr(Code) + ' (the encoder refused the command';
    for I := 0 to ToblixSimulatorStatusCount - 1 do
      if ToblixSimulatorStatuses[I] = Code then
        Statuses := Statuses + '; in the simulator: ' + ToblixSimulatorMeanings[I];
    Statuses := Statuses + ')';
    if Library_ <> '' then Exit(Library_ + ', or ' + Statuses);
    Exit(Statuses);
  end;
  if Source = trsDeviceStatus then
  begin
    Statuses := DeviceStatusesFor(Code);
    if (Statuses <> '') and (Library_ <> '') then Exit(Library_ + ', or the encoder''s ' + Statuses);
    if Statuses <> '' then Exit('the encoder refused the command (' + Statuses + ')');
  end;
  if Library_ <> '' then Exit(Library_);
  Result := 'library code ' + IntToStr(Code) + ', which the library does not document';
end;

constructor EToblixError.Create(ACode: LongInt; const AMeaning, AFunction: string; const ADetail: string);
var
  Text: string;
begin
  Text := AFunction + ': ' + IntToStr(ACode) + ': ' + AMeaning;
  if ADetail <> '' then Text := Text + ' (' + ADetail + ')';
  inherited Create(Text);
  FCode := ACode;
  FMeaning := AMeaning;
  FFunctionName := AFunction;
  FDetail := ADetail;
end;

constructor EToblixNoEncoder.CreateFor(ACode: LongInt; const AMeaning, AFunction: string; APort: LongInt;
  ACause: TToblixPortCause; const ACauseText: string);
begin
  inherited Create(ACode, AMeaning, AFunction, ACauseText);
  FPort := APort;
  FCause := ACause;
end;

const
  { The encoder's status bytes for 'no card' and 'the key does not open the
    block's sector' (the simulator answers with the same bytes). }
  StatusNoCard = 1;
  StatusAuthFailed = 4;

function IsPortCode(Code: LongInt): Boolean;
begin
  Result := (Code = 2) or (Code = 252);
end;

function IsLinkCode(Code: LongInt): Boolean;
begin
  Result := (Code = -1) or (Code = 235) or (Code = 239) or (Code = 240) or (Code = 253);
end;

{ The error of the class that fits a non-zero result code. }
function ErrorFor(Code: LongInt; const FunctionName: string; Source: TToblixResultSource;
  Port: LongInt): EToblixError;
var
  Meaning: string;
begin
  Meaning := ToblixResultMeaning(Code, Source);
  if IsPortCode(Code) then
    Result := EToblixPortError.CreateFor(Code, Meaning, FunctionName, Port, tpcUnknown, '')
  else if IsLinkCode(Code) then
    Result := EToblixNoEncoder.CreateFor(Code, Meaning, FunctionName, Port, tpcUnknown, '')
  else if (Code = 104) or ((Source = trsEncoderStatus) and (Code = StatusAuthFailed)) then
    Result := EToblixWrongKey.Create(Code, Meaning, FunctionName)
  else if (Source = trsEncoderStatus) and (Code = StatusNoCard) then
    Result := EToblixNoCard.Create(Code, Meaning, FunctionName)
  else if (Code = 101) or (Code = 102) or (Code = 103) or (Code = 105) or (Code = 106) or (Code = 212) or
    (Code = 223) then
    Result := EToblixCardError.Create(Code, Meaning, FunctionName)
  else if ((Source = trsEncoderStatus) and (Code >= 1) and (Code <= 255)) or (Source = trsDeviceStatus) then
    Result := EToblixEncoderRefused.Create(Code, Meaning, FunctionName)
  else
    Result := EToblixError.Create(Code, Meaning, FunctionName);
end;

procedure Check(Code: LongInt; const FunctionName: string; Source: TToblixResultSource = trsLibrary);
begin
  if Code <> 0 then raise ErrorFor(Code, FunctionName, Source, 0);
end;

{ What the library opens for Port: TOBLIX_COM<Port> when set (empty: nothing),
  else the Port-th of /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* that exist. }
function MappedDevice(Port: LongInt; out Device: string): Boolean;
{$IFDEF TOBLIX_FPC_UNIX}
const
  Families: array[0..2] of string = ('/dev/ttyS', '/dev/ttyUSB', '/dev/ttyACM');
var
  Value: PAnsiChar;
  Remaining, Index, F: LongInt;
{$ENDIF}
begin
  Device := '';
{$IFDEF TOBLIX_FPC_UNIX}
  Value := fpGetEnv(PAnsiChar(AnsiString('TOBLIX_COM' + IntToStr(Port))));
  if Value <> nil then
  begin
    Device := string(Value);
    Exit(Device <> '');
  end;
  Remaining := Port - 1;
  for F := 0 to High(Families) do
  begin
    Index := 0;
    while FileExists(Families[F] + IntToStr(Index)) do
    begin
      if Remaining = 0 then
      begin
        Device := Families[F] + IntToStr(Index);
        Exit(True);
      end;
      Dec(Remaining);
      Inc(Index);
    end;
  end;
  Result := False;
{$ELSE}
  Device := GetEnvironmentVariable('TOBLIX_COM' + IntToStr(Port));
  if Device = '' then Device := 'COM' + IntToStr(Port);
  Result := True;
{$ENDIF}
end;

function CauseOfOpenFailure(Port: LongInt; out Text: string): TToblixPortCause;
var
  Device: string;
{$IFDEF TOBLIX_FPC_UNIX}
  Fd: cint;
  Error: cint;
{$ENDIF}
begin
  if not MappedDevice(Port, Device) then
  begin
    Text := 'port ' + IntToStr(Port) + ' maps to no device: set TOBLIX_COM' + IntToStr(Port) + ' to its device';
    Exit(tpcUnmapped);
  end;
  if Pos('://', Device) > 0 then
  begin
    Text := 'the network port ' + Device + ' could not be reached';
    Exit(tpcOpenFailed);
  end;
  Text := '';
  Result := tpcUnknown;
{$IFDEF TOBLIX_FPC_UNIX}
  if not FileExists(Device) then
  begin
    Text := 'the device ' + Device + ' does not exist: is the encoder plugged in?';
    Exit(tpcMissing);
  end;
  Fd := FpOpen(PAnsiChar(AnsiString(Device)), O_RDWR or O_NOCTTY or O_NONBLOCK);
  if Fd < 0 then
  begin
    Error := fpgeterrno;
    if Error = ESysEACCES then
    begin
      Text := 'this user may not open ' + Device;
      Exit(tpcPermission);
    end;
    if Error = ESysEBUSY then
    begin
      Text := 'the device ' + Device + ' is busy: another program holds it';
      Exit(tpcBusy);
    end;
    Text := 'opening ' + Device + ' failed';
    Exit(tpcOpenFailed);
  end;
  try
    if (FpFlock(Fd, LOCK_EX or LOCK_NB) <> 0) and (fpgeterrno = ESysEWOULDBLOCK) then
    begin
      Text := 'the device ' + Device + ' is busy: another program holds it';
      Exit(tpcBusy);
    end;
    if IsATTY(Fd) <> 1 then
    begin
      Text := 'the device ' + Device + ' opens but is not a serial port';
      Exit(tpcNotSerial);
    end;
  finally
    FpClose(Fd);  { the lock, if taken, goes with the descriptor }
  end;
  Text := 'opening ' + Device + ' failed';
  Result := tpcOpenFailed;
{$ENDIF}
end;

{ The error for a version request that failed on Port (0: a scan). }
function VersionFailure(Code: LongInt; const FunctionName: string; Port: LongInt): EToblixError;
var
  Meaning, Text: string;
  Cause: TToblixPortCause;
begin
  if Port = 0 then Exit(EToblixNoEncoder.CreateFor(Code, ToblixResultMeaning(Code), FunctionName, 0, tpcUnknown, ''));
  Meaning := ToblixResultMeaning(Code, trsDeviceStatus);
  if not IsPortCode(Code) and not IsLinkCode(Code) then
    Exit(EToblixEncoderRefused.Create(Code, Meaning, FunctionName));
  Cause := tpcGarbled;
  Text := 'something answers, but not with the encoder''s frames';
  if Code = 2 then Cause := CauseOfOpenFailure(Port, Text)
  else if Code = 252 then
  begin
    Cause := tpcNotSerial;
    Text := 'the device opens but refuses serial settings';
  end
  else if Code = 253 then
  begin
    Cause := tpcSilent;
    Text := 'the port opens but nothing answers: is the encoder switched on?';
  end;
  if IsPortCode(Code) then Result := EToblixPortError.CreateFor(Code, Meaning, FunctionName, Port, Cause, Text)
  else Result := EToblixNoEncoder.CreateFor(Code, Meaning, FunctionName, Port, Cause, Text);
end;

{ ---- Forms: rooms, dates, keys, numbers ---- }

type
  TRoom = record
    Building, Floor, Number, Extra: LongInt;
  end;
  TRooms = array of TRoom;

procedure Refuse(const Message: string);
begin
  raise EArgumentException.Create(Message);
end;

function Number64(Value: Int64; const What: string; Low, High: Int64): Int64;
begin
  if (Value < Low) or (Value > High) then
    Refuse(What + ' ' + IntToStr(Value) + ': must be ' + IntToStr(Low) + ' to ' + IntToStr(High));
  Result := Value;
end;

{ Value itself when it lies from Low to High (both inside LongInt). }
function Number(Value: Int64; const What: string; Low, High: Int64): LongInt;
begin
  Result := LongInt(Number64(Value, What, Low, High));
end;

function Digits(const Text: string; MinCount, MaxCount: Integer; out Value: LongInt): Boolean;
var
  I: Integer;
begin
  Value := 0;
  Result := (Length(Text) >= MinCount) and (Length(Text) <= MaxCount);
  for I := 1 to Length(Text) do
    if CharInSet(Text[I], ['0'..'9']) then Value := Value * 10 + Ord(Text[I]) - Ord('0')
    else Result := False;
end;

function RoomCode(const Room: TRoom): LongInt;
begin
  Result := ((Room.Building - 1) * 32 + (Room.Floor - 1)) * 100 + Room.Number;
end;

const
  { The every-room card (level 0) opens the codes up to 65000; a card holds the low 16 bits. }
  EveryRoomLastCode = 65000;
  AllowWrappedText = 'AllowWrappedRoom issues it anyway, for locks installed so';

{ 'B-F-RRR' of the room whose code is Code (0 to 65535). }
function RoomText(Code: LongInt): string;
begin
  Result := Format('%d-%d-%.3d', [Code div 3200 + 1, Code mod 3200 div 100 + 1, Code mod 100]);
end;

{ A room 'B-F-RRR[/EE]': building 1 to 99, floor 1 to 32, room 0 to 99. Unless
  AllowWrapped, refused too: a code past 65535 (the card would open another
  room), one from 65000 (past the every-room card), and a room 000 (left out by
  the building and floor cards). }
function ParseRoom(const Text: string; AllowWrapped: Boolean): TRoom;
const
  Form = ': expected BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003 or 1-2-003/05';
var
  Rest, Part: string;
  Pieces: array[0..3] of string;
  Values: array[0..3] of LongInt;
  I, Cut, Code: Integer;
begin
  Rest := Text;
  Cut := Pos('/', Rest);
  Pieces[3] := '0';
  if Cut > 0 then
  begin
    Pieces[3] := Copy(Rest, Cut + 1, MaxInt);
    Rest := Copy(Rest, 1, Cut - 1);
  end;
  for I := 0 to 2 do
  begin
    Cut := Pos('-', Rest);
    if I = 2 then Cut := Length(Rest) + 1
    else if Cut = 0 then Refuse('room ''' + Text + '''' + Form);
    Pieces[I] := Copy(Rest, 1, Cut - 1);
    Rest := Copy(Rest, Cut + 1, MaxInt);
  end;
  for I := 0 to 3 do
  begin
    Part := Pieces[I];
    if not Digits(Part, 1, 2 + Ord(I = 2), Values[I]) then Refuse('room ''' + Text + '''' + Form);
  end;
  Result.Building := Values[0];
  Result.Floor := Values[1];
  Result.Number := Values[2];
  Result.Extra := Values[3];
  if (Result.Building < 1) or (Result.Building > 99) then Refuse('room ''' + Text + ''': the building must be 1 to 99');
  if (Result.Floor < 1) or (Result.Floor > 32) then Refuse('room ''' + Text + ''': the floor must be 1 to 32');
  if Result.Number > 99 then
    Refuse('room ''' + Text + ''': the room must be 0 to 99 (a floor holds 100 room numbers)');
  if AllowWrapped then Exit;
  Code := RoomCode(Result);
  if Code > $FFFF then
    Refuse('room ''' + Text + ''': its code ' + IntToStr(Code) + ' passes 65535, so the card would hold ' +
      IntToStr(Code and $FFFF) + ' and open room ' + RoomText(Code and $FFFF) + '; ' + AllowWrappedText);
  if Code >= EveryRoomLastCode then
    Refuse('room ''' + Text + ''': its code ' + IntToStr(Code) + ' lies past ' + IntToStr(EveryRoomLastCode) +
      ', the last the every-room card opens; ' + AllowWrappedText);
  if Result.Number = 0 then
    Refuse('room ''' + Text + ''': a room 000 is left out by the building and floor cards; ' + AllowWrappedText);
end;

function RoomRecord(const Room: TRoom): string;
begin
  Result := Format('00%.2d%.2d%.3d%.2d', [Room.Building, Room.Floor, Room.Number, Room.Extra]);
end;

procedure AddRoom(var Rooms: TRooms; const Room: TRoom);
begin
  SetLength(Rooms, Length(Rooms) + 1);
  Rooms[High(Rooms)] := Room;
end;

procedure AddRange(var Rooms: TRooms; const Text: string; AllowWrapped: Boolean);
var
  Dots: Integer;
  First, Last: TRoom;
begin
  Dots := Pos('..', Text);
  if Dots = 0 then Refuse('range ''' + Text + ''': expected FIRST..LAST such as 1-2-001..1-2-020');
  First := ParseRoom(Copy(Text, 1, Dots - 1), AllowWrapped);
  Last := ParseRoom(Copy(Text, Dots + 2, MaxInt), AllowWrapped);
  if RoomCode(Last) < RoomCode(First) then Refuse('range ''' + Text + ''': the last room comes before the first');
  AddRoom(Rooms, First);
  AddRoom(Rooms, Last);
end;

procedure Require(Ok: Boolean; const Message: string);
begin
  if not Ok then Refuse(Message);
end;

{ The list mode and room records of a guest card, chosen as the command-line tool does. }
function GuestRooms(const Texts: array of string; Level: LongInt; var ListMode: LongInt;
  AllowWrapped: Boolean): TRooms;
const
  LevelSpan: array[1..2] of string = ('building', 'floor');
var
  Span, Listed: TRooms;
  Ranges, Singles, I: Integer;
  Mode: string;
  Whole: TRoom;
begin
  Ranges := 0;
  Singles := 0;
  Span := nil;
  Listed := nil;
  for I := 0 to High(Texts) do
    if Pos('..', Texts[I]) > 0 then
    begin
      Inc(Ranges);
      AddRange(Span, Texts[I], AllowWrapped);
    end
    else
    begin
      Inc(Singles);
      AddRoom(Listed, ParseRoom(Texts[I], AllowWrapped));
    end;
  Require((Ranges = 0) or (Singles = 0), 'rooms and ranges cannot be mixed on one card');
  if ListMode < 0 then
  begin
    if Ranges > 0 then
    begin
      if (Ranges = 1) and not (Level in [0, 1, 2]) then ListMode := 1 else ListMode := 3;
    end
    else if Singles = 0 then ListMode := 4
    else if Singles = 1 then ListMode := 0
    else ListMode := 2;
  end;
  Require(ListMode <= 4, 'list mode ' + IntToStr(ListMode) + ': expected 0 to 4');
  Mode := 'list mode ' + IntToStr(ListMode);
  case ListMode of
    0:
      begin
        Require((Singles = 1) and (Ranges = 0), Mode + ' holds exactly one room');
        Result := Listed;
      end;
    1:
      if Level = 0 then
      begin
        Require(Length(Texts) = 0, Mode + ' at level 0 opens every room: give no room');
        Whole.Building := 1; Whole.Floor := 1; Whole.Number := 0; Whole.Extra := 0;
        Result := nil;
        AddRoom(Result, Whole);
      end
      else if Level in [1, 2] then
      begin
        Require((Singles = 1) and (Ranges = 0), Mode + ' at level ' + IntToStr(Level) + ' takes one room of the ' +
          LevelSpan[Level] + ' it opens');
        Result := Listed;
      end
      else
      begin
        Require((Ranges = 1) and (Singles = 0), Mode + ' holds exactly one range');
        Result := Span;
      end;
    2:
      begin
        Require(Ranges = 0, Mode + ' holds rooms, not ranges');
        Require(Singles <= 10, 'a card holds at most 10 rooms');
        Result := Listed;
      end;
    3:
      if Level = 12 then
      begin
        Require(Ranges = 0, Mode + ' at level 12 lists floors: give one room per floor, not ranges');
        Require(Singles <= 9, 'a card holds at most 9 floors');
        Result := Listed;
      end
      else
      begin
        Require(Singles = 0, Mode + ' holds ranges, not rooms');
        Require(Ranges <= 9, 'a card holds at most 9 ranges');
        { A range entry keeps its last room as one byte past the first. }
        for I := 0 to Ranges - 1 do
          Require(RoomCode(Span[2 * I + 1]) - RoomCode(Span[2 * I]) <= 255, 'range ' + IntToStr(I + 1) + ' spans ' +
            IntToStr(RoomCode(Span[2 * I + 1]) - RoomCode(Span[2 * I])) + ' codes; a card''s range holds at most 255');
        Result := Span;
      end;
  else
    Require(Length(Texts) = 0, Mode + ' holds no room: give no room');
    Result := nil;
  end;
end;

function IsHex(const Text: string): Boolean;
var
  I: Integer;
begin
  Result := True;
  for I := 1 to Length(Text) do
    if not CharInSet(Text[I], ['0'..'9', 'A'..'F', 'a'..'f']) then Result := False;
end;

function KeyText(const Key: string; const What: string = 'key'): AnsiString;
begin
  if (Length(Key) <> 12) or not IsHex(Key) then
    Refuse(What + ' ''' + Key + ''': expected 12 hexadecimal digits such as FFFFFFFFFFFF');
  Result := AnsiString(UpperCase(Key));
end;

function HexText(const Text, What: string; MaxDigits: Integer): AnsiString;
var
  Digits_: string;
begin
  Digits_ := Text;
  if (Length(Digits_) > 2) and (Digits_[1] = '0') and CharInSet(Digits_[2], ['x', 'X']) then
    Digits_ := Copy(Digits_, 3, MaxInt);
  if (Length(Digits_) < 1) or (Length(Digits_) > MaxDigits) or not IsHex(Digits_) then
    Refuse(What + ' ''' + Text + ''': expected 1 to ' + IntToStr(MaxDigits) + ' hexadecimal digits');
  Result := AnsiString(UpperCase(Digits_));
end;

function CheckedLevel(Level: Int64): LongInt;
begin
  if not (((Level >= 0) and (Level <= 3)) or ((Level >= 10) and (Level <= 13))) then
    Refuse('level ' + IntToStr(Level) + ': expected a level: 0, 1, 2, 3, 10, 11, 12 or 13');
  Result := LongInt(Level);
end;

function Code16Text(const Text: string): AnsiString;
begin
  if (Length(Text) <> 4) or not IsHex(Text) then
    Refuse('Code16 ''' + Text + ''': expected 4 hexadecimal digits such as 1A2B');
  Result := AnsiString(UpperCase(Text));
end;

{ A text the library reads as bytes: ASCII, without NUL (which would cut it). }
function AsciiText(const Text, What: string): AnsiString;
var
  I: Integer;
begin
  for I := 1 to Length(Text) do
    if (Ord(Text[I]) > 127) or (Text[I] = #0) then Refuse(What + ': expected an ASCII text without NUL');
  Result := AnsiString(Text);
end;

procedure DateTexts(When: TDateTime; const What: string; out Date, Time: AnsiString);
begin
  if When = 0 then When := Now;
  if (YearOf(When) < 2000) or (YearOf(When) > 2099) then
    Refuse(What + ' ' + FormatDateTime('yyyy-mm-dd', When) + ': the year must be 2000 to 2099');
  Date := AnsiString(FormatDateTime('yy"-"mm"-"dd', When));
  Time := AnsiString(FormatDateTime('hh":"nn":"ss', When));
end;

function BufferText(const Buffer: array of AnsiChar): string;
begin
  Result := string(PAnsiChar(@Buffer[0]));
end;

function ToblixGuestOptions: TToblixGuestOptions;
begin
  Result := Default(TToblixGuestOptions);
  Result.Code16 := '0000';
  Result.Code24 := '0';
  Result.ListMode := -1;
end;

{ ---- TToblixEncoder ---- }

type
  { The leading arguments every card shares, checked. }
  TCard = record
    Port, Number, Block, Diversify, Level: LongInt;
    Key, Code16, Code24, Date, Time: AnsiString;
  end;

constructor TToblixEncoder.Create;
begin
  inherited Create;
  FPort := 0;
end;

constructor TToblixEncoder.Create(APort: Int64);
begin
  inherited Create;
  FPort := Number(APort, 'port', 1, 255);
end;

function TToblixEncoder.CheckedPort: LongInt;
begin
  if FPort = 0 then raise EInvalidOpException.Create('no port: give TToblixEncoder.Create(Port) or call Link first');
  Result := FPort;
end;

function TToblixEncoder.Link(First, Bound: Int64): LongInt;
var
  Version: array[0..TOBLIX_VERSION_TEXT_BYTES - 1] of AnsiChar;
begin
  if First = 0 then First := FPort;
  if First = 0 then First := 1;
  Result := Toblix.LinkEncoder(Number(Bound, 'bound', 0, 256), 0, 0, Number(First, 'first', 1, 255), 0, 0, 0,
    @Version[0], 0, 0);
  if Result < 1 then raise VersionFailure(Result, 'LinkEncoder', 0);
  FPort := Result;
end;

{ The raw block calls and the version read use the port stored last,
  process-wide. KeyCard stores its port first and refuses a list mode outside
  0-4 before any exchange: the one export that selects a port without touching
  it or any other (a probe would also try port 1). }
procedure TToblixEncoder.Select;
const
  NoSuchListMode = -1;
begin
  Toblix.KeyCard(CheckedPort, 0, 0, 0, '', '', 0, '', '', '', '', '', '', 0, 0, NoSuchListMode,
    0, 0, 0, 0, 0, 0, 0, 0, 0);
end;

{ Under the caller's hold of the lock: the selection and the request together. }
function TToblixEncoder.Version: string;
var
  Text: array[0..TOBLIX_VERSION_TEXT_BYTES - 1] of AnsiChar;
  Code: LongInt;
begin
  Select;
  Code := Toblix.GetEquipmentVersion(0, @Text[0]);
  if Code <> 0 then raise VersionFailure(Code, 'GetEquipmentVersion', FPort);
  Result := BufferText(Text);
end;

function TToblixEncoder.EncoderVersion: string;
begin
  ToblixEnter;
  try
    Result := Version;
  finally
    ToblixLeave;
  end;
end;

{ Raises what fits a card call's non-zero code; a failed card write is told
  apart by one block read of ProbeBlock (-1: none): whether a card lies there
  and opens with ProbeKey. }
procedure TToblixEncoder.Finish(Code: LongInt; const FunctionName: string; Source: TToblixResultSource;
  ProbeBlock: LongInt; const ProbeKey: AnsiString; Diversified: Boolean);
var
  Error: EToblixError;
  Data: array[0..TOBLIX_BLOCK_READ_BYTES - 1] of Byte;
  Status: LongInt;
begin
  if Code = 0 then Exit;
  Error := ErrorFor(Code, FunctionName, Source, FPort);
  if (ProbeBlock >= 0) and (Code <> 103) and ((Error.ClassType = EToblixCardError) or (Error is EToblixWrongKey)) then
  begin
    Select;
    Status := Toblix.ReadMIFS(ProbeBlock, PAnsiChar(ProbeKey), @Data[0]);
    if Status = StatusNoCard then
    begin
      Error.Free;
      Error := EToblixNoCard.Create(Code, ToblixResultMeaning(Code, Source), FunctionName, 'no card on the encoder');
    end
    else if (Status = StatusAuthFailed) and not Diversified then
    begin
      Error.Free;
      Error := EToblixWrongKey.Create(Code, ToblixResultMeaning(Code, Source), FunctionName,
        'the key does not open block ' + IntToStr(ProbeBlock));
    end;
  end;
  raise Error;
end;

function TToblixEncoder.ReadBlock(Block: Int64; const Key: string): TBytes;
var
  Data: array[0..TOBLIX_BLOCK_READ_BYTES - 1] of Byte;
  K: AnsiString;
  B: LongInt;
begin
  B := Number(Block, 'block', 0, 255);
  K := KeyText(Key);
  ToblixEnter;
  try
    Version;
    Select;
    Finish(Toblix.ReadMIFS(B, PAnsiChar(K), @Data[0]), 'ReadMIFS', trsEncoderStatus, -1, '', False);
  finally
    ToblixLeave;
  end;
  Result := nil;
  SetLength(Result, 16);
  Move(Data[0], Result[0], 16);
end;

procedure TToblixEncoder.WriteBlock(Block: Int64; const Data: TBytes; const Key: string);
var
  K, Hex: AnsiString;
  I, B: LongInt;
begin
  B := Number(Block, 'block', 0, 255);
  Require(Length(Data) = 16, 'data: expected 16 bytes');
  K := KeyText(Key);
  Hex := '';
  for I := 0 to 15 do Hex := Hex + AnsiString(IntToHex(Data[I], 2));
  ToblixEnter;
  try
    Version;
    Select;
    Finish(Toblix.WriteMIFS(B, PAnsiChar(K), PAnsiChar(Hex)), 'WriteMIFS', trsEncoderStatus, -1, '', False);
  finally
    ToblixLeave;
  end;
end;

procedure TToblixEncoder.FormatNewCard(Sector: Int64; const SystemKey, CardKey: string; Diversify: Boolean);
var
  System_, Card: AnsiString;
  S, Port_, First: LongInt;
begin
  S := Number(Sector, 'sector', 0, 39);
  System_ := KeyText(SystemKey, 'system key');
  Card := KeyText(CardKey, 'card key');
  Port_ := CheckedPort;
  if S < 32 then First := S * 4 else First := 128 + (S - 32) * 16;
  ToblixEnter;
  try
    Version;
    Finish(Toblix.FormatNewCard(0, 0, Ord(Diversify), 0, PAnsiChar(System_), PAnsiChar(Card), 0, S, 0, Port_),
      'FormatNewCard', trsLibrary, First, Card, Diversify);
  finally
    ToblixLeave;
  end;
end;

function Prepare(Encoder: TToblixEncoder; CardNumber: Int64; const Key: string; Level, FirstBlock: Int64;
  Diversify: Boolean; const Code16, Code24: string; When: TDateTime): TCard;
begin
  Result := Default(TCard);
  Result.Level := CheckedLevel(Level);
  Result.Port := Encoder.CheckedPort;
  Result.Number := LongInt(Cardinal(Int64(Number64(CardNumber, 'card number', 0, High(Cardinal))) and $FFFFFFFF));
  Result.Block := Number(FirstBlock, 'first block', 0, 255);
  Result.Diversify := Ord(Diversify);
  Result.Key := KeyText(Key);
  Result.Code16 := Code16Text(Code16);
  Result.Code24 := HexText(Code24, 'Code24', 6);
  DateTexts(When, 'date', Result.Date, Result.Time);
end;

procedure TToblixEncoder.IssueGuestCard(CardNumber: Int64; const Rooms: array of string; ValidUntil: TDateTime;
  const Key: string; Level, FirstBlock: Int64; Diversify: Boolean);
begin
  IssueGuestCard(CardNumber, Rooms, ValidUntil, ToblixGuestOptions, Key, Level, FirstBlock, Diversify);
end;

procedure TToblixEncoder.IssueGuestCard(CardNumber: Int64; const Rooms: array of string; ValidUntil: TDateTime;
  const Options: TToblixGuestOptions; const Key: string; Level, FirstBlock: Int64; Diversify: Boolean);
var
  C: TCard;
  Records: TRooms;
  Text, FirstDate, FirstTime, SecondDate, SecondTime: AnsiString;
  ListMode, DateMode, ModeBits, TypeByte, I: LongInt;
  DateBytes: array[0..2] of LongInt;
begin
  Require(ValidUntil <> 0, 'valid until: a date is required');
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Options.Code16, Options.Code24, ValidUntil);
  ListMode := Number(Options.ListMode, 'list mode', -1, 4);
  Records := GuestRooms(Rooms, C.Level, ListMode, Options.AllowWrappedRoom);
  DateMode := Number(Options.DateMode, 'date mode', 0, 2);
  Require((DateMode = 2) = (Options.Start <> 0), 'Start belongs to date mode 2, and date mode 2 needs it');
  { A stay (date mode 2) runs from the first date and time to the second. }
  FirstDate := C.Date;
  FirstTime := C.Time;
  SecondDate := '';
  SecondTime := '';
  if DateMode = 2 then
  begin
    DateTexts(Options.Start, 'start', FirstDate, FirstTime);
    SecondDate := C.Date;
    SecondTime := C.Time;
  end;
  for I := 0 to 2 do DateBytes[I] := Number(Options.DateBytes[I], 'date byte', 0, 255);
  ModeBits := Number(Options.ModeBits, 'mode bits', 0, 3);
  TypeByte := Number(Options.TypeByte, 'type byte', 0, 255);
  Text := '';
  for I := 0 to High(Records) do Text := Text + AnsiString(RoomRecord(Records[I]));
  ToblixEnter;
  try
    Version;
    Finish(Toblix.KeyCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
      PAnsiChar(C.Code24), PAnsiChar(Text), PAnsiChar(SecondDate), PAnsiChar(SecondTime), PAnsiChar(FirstDate),
      PAnsiChar(FirstTime), C.Level, ModeBits, ListMode, Length(Records), DateMode, DateBytes[0], DateBytes[1],
      DateBytes[2], Ord(Options.Option1), Ord(Options.Option0), 0, TypeByte), 'KeyCard', trsLibrary, C.Block, C.Key,
      Diversify);
  finally
    ToblixLeave;
  end;
end;

{ A card call of the leading arguments C and two more. }
type
  TCardCall = function(const C: TCard; A, B: LongInt): LongInt;

{ The version first, the call, its result judged: under the lock. }
procedure Issue(Encoder: TToblixEncoder; const C: TCard; const FunctionName: string; Call: TCardCall; A, B: LongInt);
begin
  ToblixEnter;
  try
    Encoder.Version;
    Encoder.Finish(Call(C, A, B), FunctionName, trsLibrary, C.Block, C.Key, C.Diversify <> 0);
  finally
    ToblixLeave;
  end;
end;

function CallClear(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.ClearCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), C.Level, 0, A);
end;

function CallCheckout(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.CheckoutCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), C.Level, 0, A);
end;

function CallStop(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.StopCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), C.Level, 0, A);
end;

function CallBlacklist(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.BlacklistCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), C.Level, 0, A, B);
end;

function CallDelete(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.DelCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Date), PAnsiChar(C.Time));
end;

function CallClock(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.ClockCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), C.Level, 0);
end;

function CallDataRegister(const C: TCard; A, B: LongInt): LongInt;
begin
  Result := Toblix.FormatDataRegister(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key),
    PAnsiChar(C.Code16), 0, PAnsiChar(C.Code24), nil, nil, C.Level, 0, A, B, 0, 0);
end;

procedure TToblixEncoder.IssueClearCard(CardNumber, TypeByte: Int64; When: TDateTime; const Key: string;
  Level, FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Issue(Self, C, 'ClearCard', CallClear, Number(TypeByte, 'type byte', 0, 255), 0);
end;

procedure TToblixEncoder.IssueCheckoutCard(CardNumber, TypeByte: Int64; When: TDateTime; const Key: string;
  Level, FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Issue(Self, C, 'CheckoutCard', CallCheckout, Number(TypeByte, 'type byte', 0, 255), 0);
end;

procedure TToblixEncoder.IssueStopCard(CardNumber, Value: Int64; When: TDateTime; const Key: string;
  Level, FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Issue(Self, C, 'StopCard', CallStop, Number(Value, 'value', 0, $FFFF), 0);
end;

procedure TToblixEncoder.IssueBlacklistCard(CardNumber, Value: Int64; Flag: Boolean; When: TDateTime;
  const Key: string; Level, FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Issue(Self, C, 'BlacklistCard', CallBlacklist,
    LongInt(Cardinal(Number64(Value, 'value', 0, High(Cardinal)) and $FFFFFFFF)), Ord(Flag));
end;

procedure TToblixEncoder.IssueCipherCard(CardNumber, Level: Int64; const Room: string; When: TDateTime;
  const Key: string; FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string; AllowWrappedRoom: Boolean);
var
  C: TCard;
  Rec: AnsiString;
  HasRoom: Boolean;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  HasRoom := (C.Level >= 1) and (C.Level <= 3);
  if HasRoom and (Room = '') then Refuse('room: a cipher card of level ' + IntToStr(C.Level) + ' needs one');
  if not HasRoom and (Room <> '') then Refuse('room: a cipher card of level ' + IntToStr(C.Level) + ' holds none');
  Rec := '';
  if HasRoom then Rec := AnsiString(RoomRecord(ParseRoom(Room, AllowWrappedRoom)));
  ToblixEnter;
  try
    Version;
    Finish(Toblix.CipherCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
      PAnsiChar(C.Code24), PAnsiChar(Rec), PAnsiChar(C.Date), PAnsiChar(C.Time), C.Level), 'CipherCard', trsLibrary,
      C.Block, C.Key, Diversify);
  finally
    ToblixLeave;
  end;
end;

procedure TToblixEncoder.IssueDeleteCard(Value: Int64; When: TDateTime; const Key: string; FirstBlock: Int64;
  Diversify: Boolean; const Code16: string);
var
  C: TCard;
begin
  C := Prepare(Self, Value, Key, 0, FirstBlock, Diversify, Code16, '0', When);
  Issue(Self, C, 'DelCard', CallDelete, 0, 0);
end;

procedure TToblixEncoder.IssueClockCard(CardNumber: Int64; When: TDateTime; const Key: string;
  Level, FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Issue(Self, C, 'ClockCard', CallClock, 0, 0);
end;

procedure TToblixEncoder.IssueDataRegisterCard(CardNumber, Word22, Half24: Int64; const Key: string;
  Level, FirstBlock: Int64; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, 0);
  Issue(Self, C, 'FormatDataRegister', CallDataRegister, Number(Word22, 'word22', 0, $FFFF),
    Number(Half24, 'half24', 0, 2 * $FFFF + 1));
end;

procedure TToblixEncoder.IssueInstallationCard(const SystemKey: string; const Values: array of string;
  Byte38, Byte30, Word28: Int64; Clock: Boolean; Options: Int64; When: TDateTime; const Code16: string);
var
  K, Hex5, Date, Time: AnsiString;
  V: array[0..7] of AnsiString;
  Bit: array[0..6] of LongInt;
  I, Bits, B38, B30, W28, Port_: LongInt;
begin
  K := KeyText(SystemKey, 'system key');
  Require(Length(Values) <= 8, 'values: at most eight values');
  for I := 0 to 7 do
    if I <= High(Values) then V[I] := HexText(Values[I], 'values', 6) else V[I] := '0';
  Bits := Number(Options, 'options', 0, $7F);
  for I := 0 to 6 do Bit[I] := (Bits shr I) and 1;
  Hex5 := Code16Text(Code16);
  B38 := Number(Byte38, 'byte38', 0, 255);
  B30 := Number(Byte30, 'byte30', 0, 255);
  W28 := Number(Word28, 'word28', 0, $FFFF);
  DateTexts(When, 'date', Date, Time);
  Port_ := CheckedPort;
  ToblixEnter;
  try
    Version;
    { The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13;
      option bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one. }
    Finish(Toblix.InstallationCard(Port_, B38, Ord(Clock), PAnsiChar(K), PAnsiChar(Hex5), 0, PAnsiChar(V[0]),
      PAnsiChar(V[1]), PAnsiChar(V[2]), PAnsiChar(V[3]), PAnsiChar(V[5]), PAnsiChar(V[6]), PAnsiChar(V[7]),
      PAnsiChar(V[4]), PAnsiChar(Date), PAnsiChar(Time), 0, 0, 0, B30, W28, 1 - Bit[0], 1 - Bit[6], Bit[2], 0,
      Bit[4], 0, 0, 1 - Bit[1], Bit[3], 0, Bit[5], 0, 0), 'InstallationCard', trsEncoderStatus, -1, '', False);
  finally
    ToblixLeave;
  end;
end;

{ A date of the library's texts ('YY-MM-DD' or 'YY-MM-DDHH:MM:SS'): the year
  2000 + YY; False when it is no calendar date. }
function LibraryDate(const Text: string; out Value: TDateTime): Boolean;
var
  Y, M, D, HH, MM, SS: LongInt;
begin
  Value := 0;
  HH := 0;
  MM := 0;
  SS := 0;
  Result := ((Length(Text) = 8) or (Length(Text) = 16)) and (Text[3] = '-') and (Text[6] = '-') and
    Digits(Copy(Text, 1, 2), 2, 2, Y) and Digits(Copy(Text, 4, 2), 2, 2, M) and Digits(Copy(Text, 7, 2), 2, 2, D);
  if Result and (Length(Text) = 16) then
    Result := (Text[11] = ':') and (Text[14] = ':') and Digits(Copy(Text, 9, 2), 2, 2, HH) and
      Digits(Copy(Text, 12, 2), 2, 2, MM) and Digits(Copy(Text, 15, 2), 2, 2, SS);
  Result := Result and TryEncodeDateTime(2000 + Y, M, D, HH, MM, SS, 0, Value);
end;

function TToblixEncoder.ReadCard(const Key: string; FirstBlock: Int64; Diversify: Boolean): TToblixCardInfo;
var
  K: AnsiString;
  CardNumber, Level, Block, Port_: LongInt;
  Code16: array[0..TOBLIX_CODE16_TEXT_BYTES - 1] of AnsiChar;
  Date: array[0..TOBLIX_DATE_TEXT_BYTES - 1] of AnsiChar;
begin
  Block := Number(FirstBlock, 'first block', 0, 255);
  K := KeyText(Key);
  Port_ := CheckedPort;
  FillChar(Date, SizeOf(Date), 0);
  Result := Default(TToblixCardInfo);
  ToblixEnter;
  try
    Version;
    Finish(Toblix.ReadMessage(Port_, Block, Ord(Diversify), @CardNumber, 0, @Level, PAnsiChar(K), @Code16[0], 0,
      @Date[0]), 'ReadMessage', trsEncoderStatus, -1, '', False);
  finally
    ToblixLeave;
  end;
  Result.CardNumber := Cardinal(CardNumber);
  Result.Level := Level;
  Result.Code16 := BufferText(Code16);
  Result.Date := BufferText(Date);
  Result.HasDate := LibraryDate(Result.Date, Result.DateValue);
end;

function RoomFromText(const Text: string): string;
var
  B, F, R: LongInt;
begin
  if (Length(Text) <> 11) or not Digits(Copy(Text, 3, 2), 2, 2, B) or not Digits(Copy(Text, 5, 2), 2, 2, F) or
     not Digits(Copy(Text, 7, 3), 3, 3, R) then
    raise EToblixError.Create(0, 'ReadRecord gave a room text of another shape: ' + Text, 'ReadRecord');
  Result := Format('%d-%d-%.3d', [B, F, R]);
end;

function TToblixEncoder.ReadEvents(HeaderBlock: Int64; const Key: string; Diversify: Boolean): TToblixEventLog;
var
  K: AnsiString;
  InfoWord, Count, Listed, StatusBits, InfoRead, CountValue, Start, I, Block, Port_: LongInt;
  Code16: array[0..TOBLIX_CODE16_TEXT_BYTES - 1] of AnsiChar;
  RoomCount: array[0..TOBLIX_ROOM_COUNT_TEXT_BYTES - 1] of AnsiChar;
  List: array of AnsiChar;
  RoomCountText, Listing, Line, Head: string;
begin
  Block := Number(HeaderBlock, 'header block', 0, 255);
  K := KeyText(Key);
  Port_ := CheckedPort;
  SetLength(List, TOBLIX_RECORD_LIST_BYTES);
  List[0] := #0;
  ToblixEnter;
  try
    Version;
    Finish(Toblix.ReadRecord(Port_, Block, Ord(Diversify), @InfoWord, @Count, @Listed, @StatusBits, @InfoRead,
      PAnsiChar(K), @Code16[0], @RoomCount[0], @List[0]), 'ReadRecord', trsEncoderStatus, -1, '', False);
  finally
    ToblixLeave;
  end;
  RoomCountText := BufferText(RoomCount);
  Result.Code16 := BufferText(Code16);
  Result.Room := RoomFromText(Copy(RoomCountText, 1, 11));
  if not Digits(Copy(RoomCountText, 12, MaxInt), 1, 5, CountValue) then
    raise EToblixError.Create(0, 'ReadRecord gave a count text of another shape: ' + RoomCountText, 'ReadRecord');
  Result.Count := CountValue;
  Result.Events := nil;
  if (CountValue = 0) or (Listed = 0) then Exit;
  Listing := string(PAnsiChar(@List[0]));
  Head := '###' + RoomCountText;
  if (Copy(Listing, 1, Length(Head)) <> Head) or ((Length(Listing) - Length(Head)) mod 30 <> 0) then
    raise EToblixError.Create(0, 'ReadRecord gave a listing of another shape', 'ReadRecord');
  SetLength(Result.Events, (Length(Listing) - Length(Head)) div 30);
  for I := 0 to High(Result.Events) do
  begin
    Start := Length(Head) + 1 + 30 * I;
    Line := Copy(Listing, Start, 30);  { card number (10), '10U', 'YY-MM-DDHH:MM:SS', '0' }
    if (Copy(Line, 11, 3) <> '10U') then
      raise EToblixError.Create(0, 'ReadRecord gave a record line of another shape: ' + Line, 'ReadRecord');
    Result.Events[I].CardNumber := Cardinal(StrToInt64Def(Copy(Line, 1, 10), 0));
    Result.Events[I].Text := Copy(Line, 14, 16);
    Result.Events[I].HasTime := LibraryDate(Result.Events[I].Text, Result.Events[I].Time);
  end;
end;

{ ---- Utilities ---- }

function ToblixLibraryVersion: string;
var
  Version: array[0..TOBLIX_DLL_VERSION_BYTES - 1] of AnsiChar;
begin
  Check(GetDllVersion(@Version[0]), 'GetDllVersion');
  Result := BufferText(Version);
end;

function ToblixXorss(const First, Second: string): string;
var
  A, B: AnsiString;
  Output: array of AnsiChar;
begin
  A := AsciiText(First, 'first');
  B := AsciiText(Second, 'second');
  SetLength(Output, ToblixXorssBytes(A));
  Check(XORSS(PAnsiChar(A), PAnsiChar(B), @Output[0]), 'XORSS');
  Result := string(PAnsiChar(@Output[0]));
end;

function ToblixXorDataCheck(const Text: string): string;
var
  Buffer: array of AnsiChar;
  Source: AnsiString;
begin
  Source := AsciiText(Text, 'text');
  SetLength(Buffer, Length(Source) + TOBLIX_XOR_CHECK_MIN_BYTES);
  FillChar(Buffer[0], Length(Buffer), 0);
  if Source <> '' then Move(Source[1], Buffer[0], Length(Source));
  Check(XORDataCheck(@Buffer[0]), 'XORDataCheck');
  Result := string(PAnsiChar(@Buffer[0]));
end;

function ToblixHexToDec(const Text: string): LongInt;
begin
  Result := HexToDec(PAnsiChar(AsciiText(Text, 'text')));
end;

function ToblixNumberAnd(A, B: Int64): LongInt;
begin
  Result := NumberAnd(Number(A, 'a', Low(LongInt), High(LongInt)), Number(B, 'b', Low(LongInt), High(LongInt)));
end;

function ToblixCalCryption(const Text: string; const Data: TBytes): string;
var
  Output: array[0..TOBLIX_CODE_TEXT_BYTES - 1] of AnsiChar;
  Source: AnsiString;
begin
  Source := AsciiText(Text, 'text');
  Require(Length(Data) = TOBLIX_CODE_DATA_BYTES, 'data: expected 12 bytes');
  Check(CalCryption(PAnsiChar(Source), @Output[0], @Data[0]), 'CalCryption');
  Result := BufferText(Output);
end;

procedure ToblixAppendTex(const FileName, Text: string);
var
  Name: AnsiString;
begin
  Require(Pos(#0, FileName) = 0, 'file name: a name cannot hold a NUL');
{$IFDEF MSWINDOWS}
  Name := AsciiText(FileName, 'file name');  { the library opens it by its ANSI name }
{$ELSE}
  Name := AnsiString(FileName);
{$ENDIF}
  Check(AppendTex(PAnsiChar(Name), PAnsiChar(AsciiText(Text, 'text'))), 'AppendTex');
end;

initialization
  CallLock := TCriticalSection.Create;

finalization
  CallLock.Free;

end.
