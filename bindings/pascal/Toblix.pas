{ Toblix: the card encoder library for Free Pascal (Delphi mode) and Delphi.

  The 26 functions are declared exactly as include/toblix.h has them, under
  their own names: PAnsiChar for texts, LongInt for integers, PLongInt for
  integer outputs, PByte for byte buffers; stdcall from TOBLIX.dll on Windows
  (the 32-bit DLL's convention; the 64-bit DLL has only one), cdecl from
  libtoblix elsewhere. Outputs go into caller buffers of the TOBLIX_*_BYTES
  sizes (the header's, in ToblixResults.inc).

  TToblixEncoder and the Toblix* functions do the same work in Pascal's idiom:
  a failed call raises EToblixError (Code, Meaning), an argument out of form
  EArgumentException before anything reaches the library. }
unit Toblix;

{$IFDEF FPC}
  {$MODE DELPHI}{$H+}
{$ENDIF}

interface

uses
  SysUtils;

{$I ToblixResults.inc}

const
{$IFDEF MSWINDOWS}
  ToblixLibrary = 'TOBLIX.dll';
{$ELSE}
  ToblixLibrary = 'toblix';
{$ENDIF}

  { The output sizes (TOBLIX_*_BYTES, terminating NUL included) are the
    header's, under its names, in ToblixResults.inc; these two are inputs' rules. }
  TOBLIX_CODE_DATA_BYTES = 12;      { CalCryption's data bytes (read) }
  TOBLIX_XOR_CHECK_MIN_BYTES = 3;   { XORDataCheck writes 2 characters or '-1' over its input }

  ToblixDefaultKey = 'FFFFFFFFFFFF';

{ XORSS's output size: the first text's digits padded to 8, rounded up to even, and a NUL. }
function ToblixXorssBytes(const First: AnsiString): LongInt;

{ ---- Link and versions ---- }
function LinkEncoder(Bound, A2, A3, FirstPort, A5, A6, A7: LongInt; Version: PAnsiChar;
  A9, A10: LongInt): LongInt; {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function LinkDataRegister(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function GetEquipmentVersion(Ignored: LongInt; Version: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function GetDllVersion(Version: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;

{ ---- Raw block access (port stored last) ---- }
function ReadMIFS(Block: LongInt; Key: PAnsiChar; Data: PByte): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function WriteMIFS(Block: LongInt; Key, Data: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;

{ ---- Card preparation ---- }
function FormatNewCard(A1, A2, Diversify, A4: LongInt; SystemKey, CardKey: PAnsiChar;
  A7, Sector, A9, Port: LongInt): LongInt; {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;

{ ---- Card issuing ---- }
function KeyCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Rooms, SecondDate, SecondTime, Date, Time: PAnsiChar; Level, ModeBits, ListMode, RecordCount,
  DateMode, Extra1, Extra2, Extra3, Option1, Option0, A24, TypeByte: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function ClearCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function CheckoutCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, TypeByte: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function StopCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, Value: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function BlacklistCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12, Value, Flag: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function CipherCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Rooms, Date, Time: PAnsiChar; Level: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function DelCard(Port, Value, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Date, Time: PAnsiChar): LongInt; {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function InstallationCard(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt;
  Hex7, Hex8, Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28,
  Option22, Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33,
  A34: LongInt): LongInt; {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function InstallationCard2(Port, Byte38, ClockFlag: LongInt; Key, Hex5: PAnsiChar; A6: LongInt;
  Hex7, Hex8, Hex9, Hex10, Hex11, Hex12, Hex13, Hex14, Date, Time: PAnsiChar; A17, A18, A19, Byte30, Word28,
  Option22, Option23, Option24, A25, Option26, A27, A28, Option29, Option30, A31, Option32, A33,
  A34: LongInt): LongInt; {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function ClockCard(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar; A7: LongInt;
  Code24, Date, Time: PAnsiChar; Level, A12: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function FormatDataRegister(Port, CardNumber, FirstBlock, Diversify: LongInt; Key, Code16: PAnsiChar;
  A7: LongInt; Code24, A9, A10: PAnsiChar; Level, A12, Value13, Value14, A15, A16: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;

{ ---- Card reading ---- }
function ReadMessage(Port, FirstBlock, Diversify: LongInt; CardNumber: PLongInt; A5: LongInt;
  Level: PLongInt; Key, Code16: PAnsiChar; A9: LongInt; Date: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function ReadRecord(Port, HeaderBlock, Diversify: LongInt; InfoWord, Count, Listed, StatusBits,
  InfoRead: PLongInt; Key, Code16, RoomCount, List: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;

{ ---- Utilities (no encoder) ---- }
function XORSS(First, Second, Output: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function XORDataCheck(Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function HexToDec(Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function NumberAnd(A, B: LongInt): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function CalCryption(Text, Output: PAnsiChar; Data: PByte): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;
function AppendTex(FileName, Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary;

{ ---- The idiomatic layer ---- }
type
  { Where a code came from decides what else it can be besides a library code. }
  TToblixResultSource = (trsLibrary, trsEncoderStatus, trsDeviceStatus);

  EToblixError = class(Exception)
  private
    FCode: LongInt;
    FMeaning: string;
  public
    constructor Create(ACode: LongInt; const AMeaning, AFunction: string);
    property Code: LongInt read FCode;
    property Meaning: string read FMeaning;
  end;

  TToblixCardInfo = record
    CardNumber: Cardinal;
    Level: LongInt;
    Code16: string;  { lower-case hexadecimal }
    Date: string;    { 'YY-MM-DD'; '' when the card's date mode stores none }
  end;

  TToblixEvent = record
    CardNumber: Cardinal;
    Time: TDateTime;
    HasTime: Boolean;  { False when the record's stamp is no calendar time }
  end;

  TToblixEventLog = record
    Code16: string;
    Room: string;    { '1-2-003' }
    Count: LongInt;  { the events the lock counted }
    Events: array of TToblixEvent;
  end;

  { The guest card's further options, named as the command-line tool names them. }
  TToblixGuestOptions = record
    Code16, Code24: string;
    ListMode: LongInt;  { -1: chosen from the rooms given }
    DateMode: LongInt;  { 0, 1 or 2 (2: with SecondDate) }
    SecondDate: TDateTime;
    DateBytes: array[0..2] of Byte;
    ModeBits: LongInt;
    Option1, Option0: Boolean;
    TypeByte: LongInt;
  end;

  { The card encoder on a serial port (3 is COM3; on Linux TOBLIX_COM3 maps a
    device). With port 0, Link finds one. One call at a time. }
  TToblixEncoder = class
  private
    FPort: LongInt;
    function CheckedPort: LongInt;
    procedure Select;
  public
    constructor Create(APort: LongInt = 0);
    property Port: LongInt read FPort;
    { Probes port First (the encoder's port, else 1), then 1 to Bound-1; the port found. }
    function Link(First: LongInt = 0; Bound: LongInt = 17): LongInt;
    function EncoderVersion: string;
    function ReadBlock(Block: LongInt; const Key: string = ToblixDefaultKey): TBytes;
    procedure WriteBlock(Block: LongInt; const Data: TBytes; const Key: string = ToblixDefaultKey);
    procedure FormatNewCard(Sector: LongInt; const SystemKey: string; const CardKey: string = ToblixDefaultKey;
      Diversify: Boolean = False);
    { Rooms: one room ('1-2-003/05'), several, one range ('1-2-001..1-2-020') or several; none: list mode 4. }
    procedure IssueGuestCard(CardNumber: Cardinal; const Rooms: array of string; ValidUntil: TDateTime;
      const Key: string = ToblixDefaultKey; Level: LongInt = 0; FirstBlock: LongInt = 4;
      Diversify: Boolean = False); overload;
    procedure IssueGuestCard(CardNumber: Cardinal; const Rooms: array of string; ValidUntil: TDateTime;
      const Options: TToblixGuestOptions; const Key: string = ToblixDefaultKey; Level: LongInt = 0;
      FirstBlock: LongInt = 4; Diversify: Boolean = False); overload;
    procedure IssueClearCard(CardNumber: Cardinal = 0; TypeByte: LongInt = 0; When: TDateTime = 0;
      const Key: string = ToblixDefaultKey; Level: LongInt = 0; FirstBlock: LongInt = 4;
      Diversify: Boolean = False; const Code16: string = '0'; const Code24: string = '0');
    procedure IssueCheckoutCard(CardNumber: Cardinal = 0; TypeByte: LongInt = 0; When: TDateTime = 0;
      const Key: string = ToblixDefaultKey; Level: LongInt = 0; FirstBlock: LongInt = 4;
      Diversify: Boolean = False; const Code16: string = '0'; const Code24: string = '0');
    procedure IssueStopCard(CardNumber: Cardinal = 0; Value: LongInt = 0; When: TDateTime = 0;
      const Key: string = ToblixDefaultKey; Level: LongInt = 0; FirstBlock: LongInt = 4;
      Diversify: Boolean = False; const Code16: string = '0'; const Code24: string = '0');
    procedure IssueBlacklistCard(CardNumber: Cardinal = 0; Value: Cardinal = 0; Flag: Boolean = False;
      When: TDateTime = 0; const Key: string = ToblixDefaultKey; Level: LongInt = 0; FirstBlock: LongInt = 4;
      Diversify: Boolean = False; const Code16: string = '0'; const Code24: string = '0');
    { Levels 1, 2 and 3 name a building, a floor or a room by Room; the others none. }
    procedure IssueCipherCard(CardNumber: Cardinal = 0; Level: LongInt = 0; const Room: string = '';
      When: TDateTime = 0; const Key: string = ToblixDefaultKey; FirstBlock: LongInt = 4;
      Diversify: Boolean = False; const Code16: string = '0'; const Code24: string = '0');
    { Value stands where other cards hold their card number. }
    procedure IssueDeleteCard(Value: Cardinal = 0; When: TDateTime = 0; const Key: string = ToblixDefaultKey;
      FirstBlock: LongInt = 4; Diversify: Boolean = False; const Code16: string = '0');
    procedure IssueClockCard(CardNumber: Cardinal = 0; When: TDateTime = 0; const Key: string = ToblixDefaultKey;
      Level: LongInt = 0; FirstBlock: LongInt = 4; Diversify: Boolean = False; const Code16: string = '0';
      const Code24: string = '0');
    procedure IssueDataRegisterCard(CardNumber: Cardinal = 0; Word22: LongInt = 0; Half24: LongInt = 0;
      const Key: string = ToblixDefaultKey; Level: LongInt = 0; FirstBlock: LongInt = 4;
      Diversify: Boolean = False; const Code16: string = '0'; const Code24: string = '0');
    { Blocks 60-62 with the transport key: the system key and up to eight 24-bit hex values in card order. }
    procedure IssueInstallationCard(const SystemKey: string; const Values: array of string; Byte38: LongInt = 0;
      Byte30: LongInt = 0; Word28: LongInt = 0; Clock: Boolean = False; Options: LongInt = $43;
      When: TDateTime = 0; const Code16: string = '0');
    function ReadCard(const Key: string = ToblixDefaultKey; FirstBlock: LongInt = 4;
      Diversify: Boolean = False): TToblixCardInfo;
    function ReadEvents(HeaderBlock: LongInt = 4; const Key: string = ToblixDefaultKey;
      Diversify: Boolean = False): TToblixEventLog;
  end;

{ When 0 (the default) stands for now. }
function ToblixGuestOptions: TToblixGuestOptions;
function ToblixLibraryMeaning(Code: LongInt): string;
function ToblixResultMeaning(Code: LongInt; Source: TToblixResultSource = trsLibrary): string;
function ToblixLibraryVersion: string;
function ToblixXorss(const First, Second: string): string;
function ToblixXorDataCheck(const Text: string): string;
function ToblixHexToDec(const Text: string): LongInt;
function ToblixNumberAnd(A, B: LongInt): LongInt;
function ToblixCalCryption(const Text: string; const Data: TBytes): string;
procedure ToblixAppendTex(const FileName, Text: string);

implementation

uses
  DateUtils;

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

constructor EToblixError.Create(ACode: LongInt; const AMeaning, AFunction: string);
begin
  inherited Create(AFunction + ': ' + IntToStr(ACode) + ': ' + AMeaning);
  FCode := ACode;
  FMeaning := AMeaning;
end;

procedure Check(Code: LongInt; const FunctionName: string; Source: TToblixResultSource = trsLibrary);
begin
  if Code <> 0 then raise EToblixError.Create(Code, ToblixResultMeaning(Code, Source), FunctionName);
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

function Number(Value: Int64; const What: string; Low, High: Int64): LongInt;
begin
  if (Value < Low) or (Value > High) then
    Refuse(What + ' ' + IntToStr(Value) + ': must be ' + IntToStr(Low) + ' to ' + IntToStr(High));
  Result := LongInt(Value);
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

function ParseRoom(const Text: string): TRoom;
const
  Form = ': expected BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003 or 1-2-003/05';
var
  Rest, Part: string;
  Pieces: array[0..3] of string;
  Values: array[0..3] of LongInt;
  I, Cut: Integer;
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
  { 32 floors of 100 rooms per building keep every room code distinct in 16 bits. }
  if (Result.Building < 1) or (Result.Building > 20) then Refuse('room ''' + Text + ''': the building must be 1 to 20');
  if (Result.Floor < 1) or (Result.Floor > 32) then Refuse('room ''' + Text + ''': the floor must be 1 to 32');
  if Result.Number > 99 then
    Refuse('room ''' + Text + ''': the room must be 0 to 99 (a floor holds 100 room numbers)');
end;

function RoomCode(const Room: TRoom): LongInt;
begin
  Result := ((Room.Building - 1) * 32 + (Room.Floor - 1)) * 100 + Room.Number;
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

procedure AddRange(var Rooms: TRooms; const Text: string);
var
  Dots: Integer;
  First, Last: TRoom;
begin
  Dots := Pos('..', Text);
  if Dots = 0 then Refuse('range ''' + Text + ''': expected FIRST..LAST such as 1-2-001..1-2-020');
  First := ParseRoom(Copy(Text, 1, Dots - 1));
  Last := ParseRoom(Copy(Text, Dots + 2, MaxInt));
  if RoomCode(Last) < RoomCode(First) then Refuse('range ''' + Text + ''': the last room comes before the first');
  AddRoom(Rooms, First);
  AddRoom(Rooms, Last);
end;

procedure Require(Ok: Boolean; const Message: string);
begin
  if not Ok then Refuse(Message);
end;

{ The list mode and room records of a guest card, chosen as the command-line tool does. }
function GuestRooms(const Texts: array of string; Level: LongInt; var ListMode: LongInt): TRooms;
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
      AddRange(Span, Texts[I]);
    end
    else
    begin
      Inc(Singles);
      AddRoom(Listed, ParseRoom(Texts[I]));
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

function CheckedLevel(Level: LongInt): LongInt;
begin
  if not (Level in [0, 1, 2, 3, 10, 11, 12, 13]) then
    Refuse('level ' + IntToStr(Level) + ': expected a level: 0, 1, 2, 3, 10, 11, 12 or 13');
  Result := Level;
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
  Result.Code16 := '0';
  Result.Code24 := '0';
  Result.ListMode := -1;
end;

{ ---- TToblixEncoder ---- }

type
  { The leading arguments every card shares, checked. }
  TCard = record
    Port, Number, Block, Diversify: LongInt;
    Key, Code16, Code24, Date, Time: AnsiString;
  end;

constructor TToblixEncoder.Create(APort: LongInt);
begin
  inherited Create;
  if APort <> 0 then Number(APort, 'port', 1, 255);
  FPort := APort;
end;

function TToblixEncoder.CheckedPort: LongInt;
begin
  if FPort = 0 then raise EInvalidOpException.Create('no port: give TToblixEncoder.Create(Port) or call Link first');
  Result := FPort;
end;

function TToblixEncoder.Link(First, Bound: LongInt): LongInt;
var
  Version: array[0..TOBLIX_VERSION_TEXT_BYTES - 1] of AnsiChar;
begin
  if First = 0 then First := FPort;
  if First = 0 then First := 1;
  Number(First, 'first', 1, 255);
  Number(Bound, 'bound', 0, 256);
  Result := LinkEncoder(Bound, 0, 0, First, 0, 0, 0, @Version[0], 0, 0);
  if Result < 1 then raise EToblixError.Create(Result, ToblixResultMeaning(Result), 'LinkEncoder');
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
  KeyCard(CheckedPort, 0, 0, 0, '', '', 0, '', '', '', '', '', '', 0, 0, NoSuchListMode,
    0, 0, 0, 0, 0, 0, 0, 0, 0);
end;

function TToblixEncoder.EncoderVersion: string;
var
  Version: array[0..TOBLIX_VERSION_TEXT_BYTES - 1] of AnsiChar;
begin
  Select;
  Check(GetEquipmentVersion(0, @Version[0]), 'GetEquipmentVersion', trsDeviceStatus);
  Result := BufferText(Version);
end;

function TToblixEncoder.ReadBlock(Block: LongInt; const Key: string): TBytes;
var
  Data: array[0..TOBLIX_BLOCK_READ_BYTES - 1] of Byte;
  K: AnsiString;
begin
  Number(Block, 'block', 0, 255);
  K := KeyText(Key);
  Select;
  Check(ReadMIFS(Block, PAnsiChar(K), @Data[0]), 'ReadMIFS', trsEncoderStatus);
  Result := nil;
  SetLength(Result, 16);
  Move(Data[0], Result[0], 16);
end;

procedure TToblixEncoder.WriteBlock(Block: LongInt; const Data: TBytes; const Key: string);
var
  K, Hex: AnsiString;
  I: Integer;
begin
  Number(Block, 'block', 0, 255);
  Require(Length(Data) = 16, 'data: expected 16 bytes');
  K := KeyText(Key);
  Hex := '';
  for I := 0 to 15 do Hex := Hex + AnsiString(IntToHex(Data[I], 2));
  Select;
  Check(WriteMIFS(Block, PAnsiChar(K), PAnsiChar(Hex)), 'WriteMIFS', trsEncoderStatus);
end;

procedure TToblixEncoder.FormatNewCard(Sector: LongInt; const SystemKey, CardKey: string; Diversify: Boolean);
var
  System_, Card: AnsiString;
begin
  Number(Sector, 'sector', 0, 39);
  System_ := KeyText(SystemKey, 'system key');
  Card := KeyText(CardKey, 'card key');
  Check(Toblix.FormatNewCard(0, 0, Ord(Diversify), 0, PAnsiChar(System_), PAnsiChar(Card), 0, Sector, 0,
    CheckedPort), 'FormatNewCard');
end;

function Prepare(Encoder: TToblixEncoder; CardNumber: Cardinal; const Key: string; Level, FirstBlock: LongInt;
  Diversify: Boolean; const Code16, Code24: string; When: TDateTime): TCard;
begin
  Result := Default(TCard);
  CheckedLevel(Level);
  Result.Port := Encoder.CheckedPort;
  Result.Number := LongInt(CardNumber);
  Result.Block := Number(FirstBlock, 'first block', 0, 255);
  Result.Diversify := Ord(Diversify);
  Result.Key := KeyText(Key);
  Result.Code16 := HexText(Code16, 'Code16', 4);
  Result.Code24 := HexText(Code24, 'Code24', 6);
  DateTexts(When, 'date', Result.Date, Result.Time);
end;

procedure TToblixEncoder.IssueGuestCard(CardNumber: Cardinal; const Rooms: array of string; ValidUntil: TDateTime;
  const Key: string; Level, FirstBlock: LongInt; Diversify: Boolean);
begin
  IssueGuestCard(CardNumber, Rooms, ValidUntil, ToblixGuestOptions, Key, Level, FirstBlock, Diversify);
end;

procedure TToblixEncoder.IssueGuestCard(CardNumber: Cardinal; const Rooms: array of string; ValidUntil: TDateTime;
  const Options: TToblixGuestOptions; const Key: string; Level, FirstBlock: LongInt; Diversify: Boolean);
var
  C: TCard;
  Records: TRooms;
  Text, SecondDate, SecondTime: AnsiString;
  ListMode, I: LongInt;
begin
  Require(ValidUntil <> 0, 'valid until: a date is required');
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Options.Code16, Options.Code24, ValidUntil);
  ListMode := Options.ListMode;
  Records := GuestRooms(Rooms, Level, ListMode);
  Number(Options.DateMode, 'date mode', 0, 2);
  Require((Options.DateMode = 2) = (Options.SecondDate <> 0), 'SecondDate belongs to date mode 2, and date mode 2 needs it');
  SecondDate := '';
  SecondTime := '';
  if Options.DateMode = 2 then DateTexts(Options.SecondDate, 'second date', SecondDate, SecondTime);
  Text := '';
  for I := 0 to High(Records) do Text := Text + AnsiString(RoomRecord(Records[I]));
  Check(KeyCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(Text), PAnsiChar(SecondDate), PAnsiChar(SecondTime), PAnsiChar(C.Date),
    PAnsiChar(C.Time), Level, Number(Options.ModeBits, 'mode bits', 0, 3), ListMode, Length(Records),
    Options.DateMode, Options.DateBytes[0], Options.DateBytes[1], Options.DateBytes[2], Ord(Options.Option1),
    Ord(Options.Option0), 0, Number(Options.TypeByte, 'type byte', 0, 255)), 'KeyCard');
end;

procedure TToblixEncoder.IssueClearCard(CardNumber: Cardinal; TypeByte: LongInt; When: TDateTime; const Key: string;
  Level, FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Check(ClearCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), Level, 0, Number(TypeByte, 'type byte', 0, 255)),
    'ClearCard');
end;

procedure TToblixEncoder.IssueCheckoutCard(CardNumber: Cardinal; TypeByte: LongInt; When: TDateTime;
  const Key: string; Level, FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Check(CheckoutCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), Level, 0, Number(TypeByte, 'type byte', 0, 255)),
    'CheckoutCard');
end;

procedure TToblixEncoder.IssueStopCard(CardNumber: Cardinal; Value: LongInt; When: TDateTime; const Key: string;
  Level, FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Check(StopCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), Level, 0, Number(Value, 'value', 0, $FFFF)),
    'StopCard');
end;

procedure TToblixEncoder.IssueBlacklistCard(CardNumber, Value: Cardinal; Flag: Boolean; When: TDateTime;
  const Key: string; Level, FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Check(BlacklistCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), Level, 0, LongInt(Value), Ord(Flag)),
    'BlacklistCard');
end;

procedure TToblixEncoder.IssueCipherCard(CardNumber: Cardinal; Level: LongInt; const Room: string;
  When: TDateTime; const Key: string; FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
  Rec: AnsiString;
  HasRoom: Boolean;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  HasRoom := Level in [1, 2, 3];
  if HasRoom and (Room = '') then Refuse('room: a cipher card of level ' + IntToStr(Level) + ' needs one');
  if not HasRoom and (Room <> '') then Refuse('room: a cipher card of level ' + IntToStr(Level) + ' holds none');
  Rec := '';
  if HasRoom then Rec := AnsiString(RoomRecord(ParseRoom(Room)));
  Check(CipherCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(Rec), PAnsiChar(C.Date), PAnsiChar(C.Time), Level), 'CipherCard');
end;

procedure TToblixEncoder.IssueDeleteCard(Value: Cardinal; When: TDateTime; const Key: string; FirstBlock: LongInt;
  Diversify: Boolean; const Code16: string);
var
  C: TCard;
begin
  C := Prepare(Self, Value, Key, 0, FirstBlock, Diversify, Code16, '0', When);
  Check(DelCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Date), PAnsiChar(C.Time)), 'DelCard');
end;

procedure TToblixEncoder.IssueClockCard(CardNumber: Cardinal; When: TDateTime; const Key: string;
  Level, FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, When);
  Check(ClockCard(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), PAnsiChar(C.Date), PAnsiChar(C.Time), Level, 0), 'ClockCard');
end;

procedure TToblixEncoder.IssueDataRegisterCard(CardNumber: Cardinal; Word22, Half24: LongInt; const Key: string;
  Level, FirstBlock: LongInt; Diversify: Boolean; const Code16, Code24: string);
var
  C: TCard;
begin
  C := Prepare(Self, CardNumber, Key, Level, FirstBlock, Diversify, Code16, Code24, 0);
  Check(FormatDataRegister(C.Port, C.Number, C.Block, C.Diversify, PAnsiChar(C.Key), PAnsiChar(C.Code16), 0,
    PAnsiChar(C.Code24), nil, nil, Level, 0, Number(Word22, 'word22', 0, $FFFF),
    Number(Half24, 'half24', 0, 2 * $FFFF + 1), 0, 0), 'FormatDataRegister');
end;

procedure TToblixEncoder.IssueInstallationCard(const SystemKey: string; const Values: array of string;
  Byte38, Byte30, Word28: LongInt; Clock: Boolean; Options: LongInt; When: TDateTime; const Code16: string);
var
  K, Hex5, Date, Time: AnsiString;
  V: array[0..7] of AnsiString;
  Bit: array[0..6] of LongInt;
  I: Integer;
begin
  K := KeyText(SystemKey, 'system key');
  Require(Length(Values) <= 8, 'values: at most eight values');
  for I := 0 to 7 do
    if I <= High(Values) then V[I] := HexText(Values[I], 'values', 6) else V[I] := '0';
  Number(Options, 'options', 0, $7F);
  for I := 0 to 6 do Bit[I] := (Options shr I) and 1;
  Hex5 := HexText(Code16, 'Code16', 4);
  DateTexts(When, 'date', Date, Time);
  { The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13;
    option bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one. }
  Check(InstallationCard(CheckedPort, Number(Byte38, 'byte38', 0, 255), Ord(Clock), PAnsiChar(K), PAnsiChar(Hex5),
    0, PAnsiChar(V[0]), PAnsiChar(V[1]), PAnsiChar(V[2]), PAnsiChar(V[3]), PAnsiChar(V[5]), PAnsiChar(V[6]),
    PAnsiChar(V[7]), PAnsiChar(V[4]), PAnsiChar(Date), PAnsiChar(Time), 0, 0, 0, Number(Byte30, 'byte30', 0, 255),
    Number(Word28, 'word28', 0, $FFFF), 1 - Bit[0], 1 - Bit[6], Bit[2], 0, Bit[4], 0, 0, 1 - Bit[1], Bit[3], 0,
    Bit[5], 0, 0), 'InstallationCard', trsEncoderStatus);
end;

function TToblixEncoder.ReadCard(const Key: string; FirstBlock: LongInt; Diversify: Boolean): TToblixCardInfo;
var
  K: AnsiString;
  CardNumber, Level: LongInt;
  Code16: array[0..TOBLIX_CODE16_TEXT_BYTES - 1] of AnsiChar;
  Date: array[0..TOBLIX_DATE_TEXT_BYTES - 1] of AnsiChar;
begin
  Number(FirstBlock, 'first block', 0, 255);
  K := KeyText(Key);
  FillChar(Date, SizeOf(Date), 0);
  Result := Default(TToblixCardInfo);
  Check(ReadMessage(CheckedPort, FirstBlock, Ord(Diversify), @CardNumber, 0, @Level, PAnsiChar(K), @Code16[0], 0,
    @Date[0]), 'ReadMessage', trsEncoderStatus);
  Result.CardNumber := Cardinal(CardNumber);
  Result.Level := Level;
  Result.Code16 := BufferText(Code16);
  Result.Date := BufferText(Date);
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

function TToblixEncoder.ReadEvents(HeaderBlock: LongInt; const Key: string; Diversify: Boolean): TToblixEventLog;
var
  K: AnsiString;
  InfoWord, Count, Listed, StatusBits, InfoRead, CountValue, Start, I: LongInt;
  Code16: array[0..TOBLIX_CODE16_TEXT_BYTES - 1] of AnsiChar;
  RoomCount: array[0..TOBLIX_ROOM_COUNT_TEXT_BYTES - 1] of AnsiChar;
  List: array of AnsiChar;
  RoomCountText, Listing, Line, Head: string;
  Stamp: TDateTime;
begin
  Number(HeaderBlock, 'header block', 0, 255);
  K := KeyText(Key);
  SetLength(List, TOBLIX_RECORD_LIST_BYTES);
  List[0] := #0;
  Check(ReadRecord(CheckedPort, HeaderBlock, Ord(Diversify), @InfoWord, @Count, @Listed, @StatusBits, @InfoRead,
    PAnsiChar(K), @Code16[0], @RoomCount[0], @List[0]), 'ReadRecord', trsEncoderStatus);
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
    Result.Events[I].HasTime := TryEncodeDateTime(2000 + StrToIntDef(Copy(Line, 14, 2), -1),
      StrToIntDef(Copy(Line, 17, 2), -1), StrToIntDef(Copy(Line, 20, 2), -1), StrToIntDef(Copy(Line, 22, 2), -1),
      StrToIntDef(Copy(Line, 25, 2), -1), StrToIntDef(Copy(Line, 28, 2), -1), 0, Stamp);
    if Result.Events[I].HasTime then Result.Events[I].Time := Stamp else Result.Events[I].Time := 0;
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
  A := AnsiString(First);
  B := AnsiString(Second);
  SetLength(Output, ToblixXorssBytes(A));
  Check(XORSS(PAnsiChar(A), PAnsiChar(B), @Output[0]), 'XORSS');
  Result := string(PAnsiChar(@Output[0]));
end;

function ToblixXorDataCheck(const Text: string): string;
var
  Buffer: array of AnsiChar;
  Source: AnsiString;
begin
  Source := AnsiString(Text);
  SetLength(Buffer, Length(Source) + TOBLIX_XOR_CHECK_MIN_BYTES);
  FillChar(Buffer[0], Length(Buffer), 0);
  if Source <> '' then Move(Source[1], Buffer[0], Length(Source));
  Check(XORDataCheck(@Buffer[0]), 'XORDataCheck');
  Result := string(PAnsiChar(@Buffer[0]));
end;

function ToblixHexToDec(const Text: string): LongInt;
begin
  Result := HexToDec(PAnsiChar(AnsiString(Text)));
end;

function ToblixNumberAnd(A, B: LongInt): LongInt;
begin
  Result := NumberAnd(A, B);
end;

function ToblixCalCryption(const Text: string; const Data: TBytes): string;
var
  Output: array[0..TOBLIX_CODE_TEXT_BYTES - 1] of AnsiChar;
begin
  Require(Length(Data) = TOBLIX_CODE_DATA_BYTES, 'data: expected 12 bytes');
  Check(CalCryption(PAnsiChar(AnsiString(Text)), @Output[0], @Data[0]), 'CalCryption');
  Result := BufferText(Output);
end;

procedure ToblixAppendTex(const FileName, Text: string);
begin
  Check(AppendTex(PAnsiChar(AnsiString(FileName)), PAnsiChar(AnsiString(Text))), 'AppendTex');
end;

end.
