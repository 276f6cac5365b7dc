{ The Pascal unit against toblix-sim (started by run_tests.sh): every one of
  the 26 called once with guarded output buffers (port 3: a 4K card, the lock
  logging 240 events once a data-register header is at block 8), the card
  round trip, every card family, failures raised with their codes and refused
  arguments (port 4), the event log a lock left (port 5: two events), and the
  words for result codes (ToblixTests SHARE_DIR). }
program ToblixTests;

{$MODE DELPHI}{$H+}

uses
  {$IFDEF UNIX}cthreads, BaseUnix, Unix, UnixType,{$ENDIF} Classes, SysUtils, DateUtils, Toblix;

const
  Key = 'A1B2C3D4E5F6';
  FF = 'FFFFFFFFFFFF';
  Guard = 32;
  Canary = $A5;

var
  Failures: Integer = 0;

procedure Fail(const What: string);
begin
  raise Exception.Create(What);
end;

procedure Expect(Ok: Boolean; const What: string);
begin
  if not Ok then Fail(What);
end;

procedure Equal(const Expected, Actual, What: string); overload;
begin
  if Expected <> Actual then Fail(What + ': expected ' + Expected + ', got ' + Actual);
end;

procedure Equal(Expected, Actual: Int64; const What: string); overload;
begin
  if Expected <> Actual then Fail(What + ': expected ' + IntToStr(Expected) + ', got ' + IntToStr(Actual));
end;

{ ---- Guarded buffers: Size bytes, then a guard that must stay untouched ---- }
type
  TGuarded = record
    Bytes: array of Byte;
    Size: Integer;
  end;

function Guarded(Size: Integer; const Text: AnsiString = ''): TGuarded;
begin
  Result.Size := Size;
  SetLength(Result.Bytes, Size + Guard);
  FillChar(Result.Bytes[0], Size + Guard, Canary);
  if Text <> '' then
  begin
    Move(Text[1], Result.Bytes[0], Length(Text));
    Result.Bytes[Length(Text)] := 0;
  end;
end;

function P(var G: TGuarded): Pointer;
begin
  Result := @G.Bytes[0];
end;

procedure GuardIntact(const G: TGuarded; const What: string);
var
  I: Integer;
begin
  for I := G.Size to High(G.Bytes) do
    if G.Bytes[I] <> Canary then Fail(What + ': written past the end of its buffer');
end;

function Text(const G: TGuarded; const What: string): string;
var
  I: Integer;
begin
  GuardIntact(G, What);
  Result := '';
  for I := 0 to G.Size - 1 do
  begin
    if G.Bytes[I] = 0 then Exit;
    Result := Result + Chr(G.Bytes[I]);
  end;
  Fail(What + ': no NUL inside the buffer');
end;

function Int(const G: TGuarded; const What: string): LongInt;
begin
  GuardIntact(G, What);
  Move(G.Bytes[0], Result, SizeOf(Result));
end;

{ ---- Every function once ---- }
const
  CallCount = 26;
  CallNames: array[0..CallCount - 1] of string = (
    'GetDllVersion', 'LinkEncoder', 'LinkDataRegister', 'GetEquipmentVersion', 'FormatNewCard', 'WriteMIFS',
    'ReadMIFS', 'KeyCard', 'ReadMessage', 'ClearCard', 'CheckoutCard', 'StopCard', 'BlacklistCard', 'CipherCard',
    'DelCard', 'ClockCard', 'InstallationCard', 'InstallationCard2', 'FormatDataRegister', 'ReadRecord', 'XORSS',
    'XORDataCheck', 'HexToDec', 'NumberAnd', 'CalCryption', 'AppendTex');
  Expected: array[0..CallCount - 1] of LongInt = (
    0, 3, 121, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 121, 0, 0, 0, 0, 26, 8, 0, 0);
  Dt = '25-06-14';
  Tm = '12:30:00';
  LongFirst = '123456789ABCDEF012345';  { 21 digits: XORSS writes 22 and a NUL }

var
  Version, Equipment, DllVersion, Block, CardNumber, Level, Code16, CardDate, InfoWord, Count, Listed,
  StatusBits, InfoRead, RegisterCode, RoomCount, List, XorOut, XorCheck, Code: TGuarded;
  LogFile: AnsiString;
  CodeData: array[0..TOBLIX_CODE_DATA_BYTES - 1] of Byte;

function Call(I: Integer): LongInt;
const
  V = '1';
begin
  case I of
    0: Result := GetDllVersion(P(DllVersion));
    1: Result := LinkEncoder(4, 0, 0, 1, 0, 0, 0, P(Version), 0, 0);
    2: Result := LinkDataRegister(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    3: Result := GetEquipmentVersion(0, P(Equipment));
    4: Result := FormatNewCard(0, 0, 0, 0, Key, FF, 0, 1, 0, 3);
    5: Result := WriteMIFS(6, Key, '00112233445566778899AABBCCDDEEFF');
    6: Result := ReadMIFS(6, Key, P(Block));
    7: Result := KeyCard(3, 1001, 4, 0, Key, '12', 0, '0', '00010200305', '', '', Dt, Tm, 0, 0, 0, 1, 0, 0, 0, 0, 0,
         0, 0, 0);
    8: Result := ReadMessage(3, 4, 0, P(CardNumber), 0, P(Level), Key, P(Code16), 0, P(CardDate));
    9: Result := ClearCard(3, 4001, 12, 0, FF, '12', 0, '0', Dt, Tm, 0, 0, 1);
    10: Result := CheckoutCard(3, 4002, 16, 0, FF, '12', 0, '0', Dt, Tm, 13, 0, 0);
    11: Result := StopCard(3, 4003, 20, 0, FF, '12', 0, '0', Dt, Tm, 0, 0, 7);
    12: Result := BlacklistCard(3, 4004, 24, 0, FF, '12', 0, '0', Dt, Tm, 0, 0, 1001, 1);
    13: Result := CipherCard(3, 4005, 28, 0, FF, '12', 0, '0', '00010200300', Dt, Tm, 3);
    14: Result := DelCard(3, 4006, 32, 0, FF, '12', 0, Dt, Tm);
    15: Result := ClockCard(3, 4007, 40, 0, FF, '12', 0, '0', Dt, Tm, 0, 0);
    16: Result := InstallationCard(3, 0, 0, Key, '0', 0, V, V, V, V, V, V, V, V, Dt, Tm, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0,
          0, 0, 1, 0, 0, 0, 0, 0);
    17: Result := InstallationCard2(3, 0, 0, Key, '0', 0, V, V, V, V, V, V, V, V, Dt, Tm, 0, 0, 0, 0, 0, 1, 1, 0, 0,
          0, 0, 0, 1, 0, 0, 0, 0, 0);
    18: Result := FormatDataRegister(3, 3003, 8, 0, FF, '12', 0, '0', nil, nil, 0, 0, 0, 0, 0, 0);
    19: Result := ReadRecord(3, 8, 0, P(InfoWord), P(Count), P(Listed), P(StatusBits), P(InfoRead), FF,
          P(RegisterCode), P(RoomCount), P(List));
    20: Result := XORSS(LongFirst, '1', P(XorOut));
    21: Result := XORDataCheck(P(XorCheck));
    22: Result := HexToDec('1A');
    23: Result := NumberAnd(12, 10);
    24: Result := CalCryption('ROOM103', P(Code), @CodeData[0]);
    25: Result := AppendTex(PAnsiChar(LogFile), 'card 1001 issued'#10);
  else
    Result := -999;
  end;
end;

procedure EveryFunctionOnce;
var
  I: Integer;
  Log: TextFile;
  Line: string;
begin
  Version := Guarded(TOBLIX_VERSION_TEXT_BYTES);
  Equipment := Guarded(TOBLIX_VERSION_TEXT_BYTES);
  DllVersion := Guarded(TOBLIX_DLL_VERSION_BYTES);
  Block := Guarded(TOBLIX_BLOCK_READ_BYTES);
  CardNumber := Guarded(4); Level := Guarded(4);
  Code16 := Guarded(TOBLIX_CODE16_TEXT_BYTES);
  CardDate := Guarded(TOBLIX_DATE_TEXT_BYTES);
  InfoWord := Guarded(4); Count := Guarded(4); Listed := Guarded(4); StatusBits := Guarded(4); InfoRead := Guarded(4);
  RegisterCode := Guarded(TOBLIX_CODE16_TEXT_BYTES);
  RoomCount := Guarded(TOBLIX_ROOM_COUNT_TEXT_BYTES);
  List := Guarded(TOBLIX_RECORD_LIST_BYTES);
  XorOut := Guarded(ToblixXorssBytes(LongFirst));
  XorCheck := Guarded(5, '1234');
  Code := Guarded(TOBLIX_CODE_TEXT_BYTES);
  FillChar(CodeData, SizeOf(CodeData), 0);
  LogFile := AnsiString(GetTempDir + 'toblix-pascal-' + IntToStr(GetProcessID) + '.txt');
  DeleteFile(string(LogFile));
  for I := 0 to CallCount - 1 do Equal(Expected[I], Call(I), CallNames[I]);

  Equal('MF1 20.00-090908', Text(DllVersion, 'GetDllVersion'), 'GetDllVersion');
  Equal('57EN1.01', Text(Version, 'LinkEncoder'), 'LinkEncoder''s version');
  Equal('57EN1.01', Text(Equipment, 'GetEquipmentVersion'), 'GetEquipmentVersion');
  GuardIntact(Block, 'ReadMIFS');
  Equal($FF, Block.Bytes[15], 'ReadMIFS''s last data byte');
  Equal('1001 0 12 25-06-14', IntToStr(Int(CardNumber, 'card number')) + ' ' + IntToStr(Int(Level, 'level')) + ' ' +
    Text(Code16, 'Code16') + ' ' + Text(CardDate, 'date'), 'ReadMessage');
  Int(InfoWord, 'info word');
  Int(StatusBits, 'status bits');
  Equal('240 1 1 1a2b', IntToStr(Int(Count, 'count')) + ' ' + IntToStr(Int(Listed, 'listed')) + ' ' +
    IntToStr(Int(InfoRead, 'info read')) + ' ' + Text(RegisterCode, 'register Code16'), 'ReadRecord');
  Equal('01010807300240', Text(RoomCount, 'room and count'), 'ReadRecord''s room and count');
  Equal(3 + 14 + 30 * TOBLIX_MAX_EVENT_RECORDS, Length(Text(List, 'listing')), 'ReadRecord''s listing of 240 records');
  Equal(StringOfChar('F', 14), Copy(Text(XorOut, 'XORSS'), 9, MaxInt), 'XORSS''s digits past the eighth');
  Equal('8A', Text(XorCheck, 'XORDataCheck'), 'XORDataCheck');
  Equal(12, Length(Text(Code, 'CalCryption')), 'CalCryption');
  AssignFile(Log, string(LogFile));
  Reset(Log);
  ReadLn(Log, Line);
  CloseFile(Log);
  DeleteFile(string(LogFile));
  Equal('card 1001 issued', Line, 'AppendTex');
end;

{ ---- The idiomatic layer ---- }
var
  Noon: TDateTime;

procedure GuestCardRoundTrip;
var
  Encoder: TToblixEncoder;
  Card: TToblixCardInfo;
  Options: TToblixGuestOptions;
  Data: TBytes;
begin
  Encoder := TToblixEncoder.Create;
  try
    Equal(4, Encoder.Link(4, 0), 'Link');
    Equal('57EN1.01', Encoder.EncoderVersion, 'EncoderVersion');
    Encoder.FormatNewCard(1, Key);
    Options := ToblixGuestOptions;
    Options.Code16 := '0012';
    Encoder.IssueGuestCard(1001, ['1-2-003/05'], Noon, Options, Key);
    Card := Encoder.ReadCard(Key);
    Equal('1001 0 12 25-06-14', IntToStr(Card.CardNumber) + ' ' + IntToStr(Card.Level) + ' ' + Card.Code16 + ' ' +
      Card.Date, 'ReadCard');
    Data := Encoder.ReadBlock(5, Key);
    Equal('0000670005', IntToHex(Data[0], 2) + IntToHex(Data[1], 2) + IntToHex(Data[2], 2) + IntToHex(Data[3], 2) +
      IntToHex(Data[4], 2), 'room 103, extra 5');
    Encoder.IssueGuestCard(3000000000, ['1-2-003', '1-2-004'], Noon, FF, 0, 8);
    Equal(3000000000, Encoder.ReadCard(FF, 8).CardNumber, 'a card number above 2^31');
  finally
    Encoder.Free;
  end;
end;

procedure EventLog;
var
  Encoder: TToblixEncoder;
  Log: TToblixEventLog;
begin
  Encoder := TToblixEncoder.Create(5);
  try
    Encoder.IssueDataRegisterCard(3003, 0, 0, FF, 0, 8);
    Log := Encoder.ReadEvents(8);
    Equal('1a2b 1-8-073 2', Log.Code16 + ' ' + Log.Room + ' ' + IntToStr(Log.Count), 'ReadEvents');
    Equal(2, Length(Log.Events), 'events listed');
    Equal('1 2', IntToStr(Log.Events[0].CardNumber) + ' ' + IntToStr(Log.Events[1].CardNumber), 'card numbers');
    Expect(Log.Events[0].HasTime and Log.Events[1].HasTime, 'every event has its time');
  finally
    Encoder.Free;
  end;
end;

procedure EachCardFamilyReadsBack;
const
  Blocks: array[0..7] of LongInt = (44, 12, 16, 20, 24, 28, 32, 40);
  Levels: array[0..7] of LongInt = (3, 0, 13, 0, 0, 3, 0, 0);
var
  Encoder: TToblixEncoder;
  Card: TToblixCardInfo;
  Data: TBytes;
  I: Integer;
begin
  Encoder := TToblixEncoder.Create(4);
  try
    for I := 0 to 7 do
    begin
      case I of
        0: Encoder.IssueGuestCard(4000, ['1-2-001..1-2-020'], Noon, FF, 3, 44);
        1: Encoder.IssueClearCard(4001, 1, 0, FF, 0, 12);
        2: Encoder.IssueCheckoutCard(4002, 0, 0, FF, 13, 16);
        3: Encoder.IssueStopCard(4003, 7, 0, FF, 0, 20);
        4: Encoder.IssueBlacklistCard(4004, 1001, True, 0, FF, 0, 24);
        5: Encoder.IssueCipherCard(4005, 3, '1-2-003', 0, FF, 28);
        6: Encoder.IssueDeleteCard(4006, 0, FF, 32);
        7: Encoder.IssueClockCard(4007, Noon, FF, 0, 40);
      end;
      Card := Encoder.ReadCard(FF, Blocks[I]);
      Equal(IntToStr(4000 + I) + '/' + IntToStr(Levels[I]), IntToStr(Card.CardNumber) + '/' + IntToStr(Card.Level),
        'card family ' + IntToStr(I));
    end;
    Encoder.IssueInstallationCard(Key, ['1', '2', '3'], 0, 0, 0, False, $43, Noon);
    Data := Encoder.ReadBlock(60);
    Equal('AA43000000000100', IntToHex(Data[0], 2) + IntToHex(Data[1], 2) + IntToHex(Data[2], 2) +
      IntToHex(Data[3], 2) + IntToHex(Data[4], 2) + IntToHex(Data[5], 2) + IntToHex(Data[6], 2) +
      IntToHex(Data[7], 2), 'installation card');
    SetLength(Data, 16);
    for I := 0 to 15 do Data[I] := I;
    Encoder.WriteBlock(13, Data);
    Equal(15, Encoder.ReadBlock(13)[15], 'WriteBlock then ReadBlock');
  finally
    Encoder.Free;
  end;
end;

procedure FailuresRaiseWithTheirCodes;
const
  Codes: array[0..5] of LongInt = (103, 4, 2, 2, -1, 302);
  Meanings: array[0..5] of string = (
    'the sector already opens with the system key',
    'encoder status 4 (the encoder refused the command; in the simulator: authentication failed: the key does ' +
      'not open the block''s sector)',
    'opening the serial port failed, or reading its settings failed, or the encoder''s device status 144',
    'opening the serial port failed, or reading its settings failed, or the encoder''s device status 144',
    'no encoder answered on any port tried',
    'the text is longer than 12 characters');
var
  Encoder, Unmapped: TToblixEncoder;
  I: Integer;
  Raised: Boolean;
begin
  Encoder := TToblixEncoder.Create(4);  { sector 1 of its card holds the system key by now }
  Unmapped := TToblixEncoder.Create(9);
  try
    for I := 0 to 5 do
    begin
      Raised := False;
      try
        case I of
          0: Encoder.FormatNewCard(1, Key);
          1: Encoder.ReadBlock(4);
          2: Unmapped.ReadCard;
          3: Unmapped.IssueClockCard;
          4: Unmapped.Link(9, 3);
          5: ToblixCalCryption('1234567890123', TBytes.Create(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        end;
      except
        on E: EToblixError do
        begin
          Raised := True;
          Equal(IntToStr(Codes[I]) + ': ' + Meanings[I], IntToStr(E.Code) + ': ' + E.Meaning, 'failure ' + IntToStr(I));
        end;
      end;
      Expect(Raised, 'failure ' + IntToStr(I) + ': nothing raised');
    end;
  finally
    Encoder.Free;
    Unmapped.Free;
  end;
end;

{ The lines of a table in share/ (the folder the program is given), comments and blank lines left out. }
function ShareRows(const Name: string): TStringList;
var
  Cases: TextFile;
  Line: string;
begin
  Result := TStringList.Create;
  AssignFile(Cases, ParamStr(1) + '/' + Name);
  Reset(Cases);
  try
    while not Eof(Cases) do
    begin
      ReadLn(Cases, Line);
      if (Line <> '') and (Line[1] <> '#') then Result.Add(Line);
    end;
  finally
    CloseFile(Cases);
  end;
end;

{ Every line of share/result_meaning_cases.tsv: worded as every host words it. }
procedure ResultsAreWordedAsEveryHostWordsThem;
var
  Rows: TStringList;
  Line, Source, Rest: string;
  Tab, I: Integer;
  From: TToblixResultSource;
begin
  Rows := ShareRows('result_meaning_cases.tsv');
  try
    for I := 0 to Rows.Count - 1 do
    begin
      Line := Rows[I];
      Tab := Pos(#9, Line);
      Source := Copy(Line, 1, Tab - 1);
      Rest := Copy(Line, Tab + 1, MaxInt);
      Tab := Pos(#9, Rest);
      if Source = 'encoder' then From := trsEncoderStatus
      else if Source = 'device' then From := trsDeviceStatus
      else From := trsLibrary;
      Expect((Source = 'library') or (Source = 'encoder') or (Source = 'device'), Line);
      Equal(Copy(Rest, Tab + 1, MaxInt), ToblixResultMeaning(StrToInt(Copy(Rest, 1, Tab - 1)), From), Line);
    end;
  finally
    Rows.Free;
  end;
end;

procedure RefusedArgumentsLeaveTheCardAlone;
const
  Messages: array[0..7] of string = ('expected BUILDING', 'the room must be 0 to 99', 'the year must be 2000 to 2099',
    'cannot be mixed', 'expected 12 hexadecimal digits', 'expected a level', 'must be 0 to 65535', 'needs one');
var
  Encoder: TToblixEncoder;
  Before, After: TBytes;
  I, J: Integer;
  Raised: Boolean;
begin
  Encoder := TToblixEncoder.Create(4);
  try
    Before := Encoder.ReadBlock(4, Key);
    for I := 0 to 7 do
    begin
      Raised := False;
      try
        case I of
          0: Encoder.IssueGuestCard(1, ['1-2'], Noon, Key);
          1: Encoder.IssueGuestCard(1, ['1-2-100'], Noon, Key);
          2: Encoder.IssueGuestCard(1, ['1-2-003'], EncodeDate(2100, 1, 1), Key);
          3: Encoder.IssueGuestCard(1, ['1-2-003', '1-2-001..1-2-009'], Noon, Key);
          4: Encoder.ReadCard('FFFF');
          5: Encoder.IssueStopCard(1, 0, 0, Key, 4);
          6: Encoder.IssueStopCard(1, $10000, 0, Key);
          7: Encoder.IssueCipherCard(1, 3, '', 0, Key);
        end;
      except
        on E: EArgumentException do
        begin
          Raised := True;
          Expect(Pos(Messages[I], E.Message) > 0, 'refusal ' + IntToStr(I) + ': ' + E.Message);
        end;
      end;
      Expect(Raised, 'refusal ' + IntToStr(I) + ': nothing raised');
    end;
    After := Encoder.ReadBlock(4, Key);
    for J := 0 to 15 do Equal(Before[J], After[J], 'block 4 untouched');
  finally
    Encoder.Free;
  end;
end;

procedure Utilities;
begin
  Equal('MF1 20.00-090908', ToblixLibraryVersion, 'ToblixLibraryVersion');
  Equal(ToblixXorss('00000001', '00000002'), ToblixXorss('1', '2'), 'ToblixXorss pads to 8 digits');
  Equal('CB', ToblixXorDataCheck('12345'), 'ToblixXorDataCheck');
  Equal('-1', ToblixXorDataCheck('1'), 'ToblixXorDataCheck of a short text');
  Equal(-1, ToblixHexToDec('FFFFFFFF'), 'ToblixHexToDec');
  Equal(8, ToblixNumberAnd(12, 10), 'ToblixNumberAnd');
end;

{ ---- share/binding_argument_cases.tsv: one rule in every binding ---- }

function Unescape(const Text: string): string;
var
  I, Width: Integer;
begin
  Result := '';
  I := 1;
  while I <= Length(Text) do
  begin
    if Text[I] <> '\' then
    begin
      Result := Result + Text[I];
      Inc(I);
      Continue;
    end;
    case Text[I + 1] of
      'n': Result := Result + #10;
      'r': Result := Result + #13;
      't': Result := Result + #9;
      '0': Result := Result + #0;
      '\': Result := Result + '\';
    else
      begin
        if Text[I + 1] = 'x' then Width := 2 else Width := 4;
        { A character outside ASCII as the UTF-8 bytes a program's string holds. }
        Result := Result + string(UTF8Encode(WideChar(StrToInt('$' + Copy(Text, I + 2, Width)))));
        Inc(I, Width);
      end;
    end;
    Inc(I, 2);
  end;
end;

function Field(var Rest: string): string;
var
  Tab: Integer;
begin
  Tab := Pos(#9, Rest);
  if Tab = 0 then Tab := Length(Rest) + 1;
  Result := Copy(Rest, 1, Tab - 1);
  Rest := Copy(Rest, Tab + 1, MaxInt);
end;

var
  ProbeEncoder: TToblixEncoder;
  ProbeLog: string;

procedure Probe(const Kind, Value: string);
var
  Number: Int64;
  When: TDateTime;
  Probed: TToblixEncoder;
begin
  Number := 0;
  if (Kind <> 'key') and (Kind <> 'code16') and (Kind <> 'code24') and (Kind <> 'room') and (Kind <> 'text') and
     (Kind <> 'date') then
    Number := StrToInt64(Value);
  if Kind = 'key' then ProbeEncoder.ReadCard(Value)
  else if Kind = 'code16' then ProbeEncoder.IssueClockCard(0, Noon, FF, 0, 4, False, Value)
  else if Kind = 'code24' then ProbeEncoder.IssueClockCard(0, Noon, FF, 0, 4, False, '0000', Value)
  else if Kind = 'card_number' then ProbeEncoder.IssueClockCard(Number, Noon)
  else if Kind = 'block' then ProbeEncoder.ReadBlock(Number)
  else if Kind = 'sector' then ProbeEncoder.FormatNewCard(Number, Key)
  else if Kind = 'level' then ProbeEncoder.IssueStopCard(0, 0, Noon, FF, Number)
  else if Kind = 'port' then
  begin
    Probed := TToblixEncoder.Create(Number);
    Probed.Free;
  end
  else if Kind = 'byte' then ProbeEncoder.IssueClearCard(0, Number, Noon)
  else if Kind = 'word' then ProbeEncoder.IssueStopCard(0, Number, Noon)
  else if Kind = 'room' then ProbeEncoder.IssueGuestCard(1, [Value], Noon)
  else if Kind = 'text' then ToblixAppendTex(ProbeLog, Value)
  else if Kind = 'date' then
  begin
    When := EncodeDateTime(StrToInt(Copy(Value, 1, 4)), StrToInt(Copy(Value, 6, 2)), StrToInt(Copy(Value, 9, 2)),
      StrToInt(Copy(Value, 12, 2)), StrToInt(Copy(Value, 15, 2)), StrToInt(Copy(Value, 18, 2)), 0);
    ProbeEncoder.IssueClockCard(0, When);
  end
  else Fail('the table names a kind no probe knows: ' + Kind);
end;

procedure ArgumentsFollowTheSharedRule;
var
  Rows: TStringList;
  Rest, Kind, Value, Verdict, Why, Outcome, Wrong: string;
  I: Integer;
begin
  ProbeEncoder := TToblixEncoder.Create(16);
  ProbeLog := GetTempDir + 'toblix-pascal-cases-' + IntToStr(GetProcessID) + '.txt';
  Wrong := '';
  Rows := ShareRows('binding_argument_cases.tsv');
  try
    for I := 0 to Rows.Count - 1 do
    begin
      Rest := Rows[I];
      Kind := Field(Rest);
      Value := Unescape(Field(Rest));
      Verdict := Field(Rest);
      Why := Field(Rest);
      try
        Probe(Kind, Value);
        Outcome := 'ok';
      except
        on EArgumentException do Outcome := 'refused';
        on EToblixError do Outcome := 'ok';  { it reached the library, which judged the card }
      end;
      if Outcome <> Verdict then Wrong := Wrong + Kind + ' ' + Why + ': ' + Outcome + '; ';
    end;
  finally
    Rows.Free;
    ProbeEncoder.Free;
    DeleteFile(ProbeLog);
  end;
  Expect(Wrong = '', Wrong);
end;

{ ---- Errors a program can catch one by one ---- }

procedure EachFailureRaisesItsOwnClass;
const
  Count = 15;
  Names: array[0..Count - 1] of string = ('an unmapped port', 'a card on an unmapped port',
    'a device that is not there', 'a file that is no serial port', 'a port another program holds', 'garbled frames', 'a port where nothing answers',
    'the version request refused', 'no card, a card written', 'no card, a card read', 'no card, a card formatted',
    'a key that does not open the card, read', 'a key that does not open the card, written',
    'a sector formatted twice', 'a block the card does not have');
  Classes: array[0..Count - 1] of ExceptClass = (EToblixPortError, EToblixPortError, EToblixPortError,
    EToblixPortError, EToblixPortError, EToblixNoEncoder, EToblixNoEncoder, EToblixEncoderRefused, EToblixNoCard, EToblixNoCard,
    EToblixNoCard, EToblixWrongKey, EToblixWrongKey, EToblixCardError, EToblixEncoderRefused);
  Codes: array[0..Count - 1] of LongInt = (2, 2, 2, 2, 2, 235, 253, 211, 212, 1, 104, 4, 212, 103, 5);
  Causes: array[0..Count - 1] of TToblixPortCause = (tpcUnmapped, tpcUnmapped, tpcMissing, tpcNotSerial, tpcBusy,
    tpcGarbled,
    tpcSilent, tpcUnknown, tpcUnknown, tpcUnknown, tpcUnknown, tpcUnknown, tpcUnknown, tpcUnknown, tpcUnknown);
var
  I: Integer;
  Fd: cint;
  Raised: EToblixError;
  Encoders: array[0..17] of TToblixEncoder;
begin
  Encoders[0] := nil;
  for I := 1 to High(Encoders) do Encoders[I] := TToblixEncoder.Create(I);
  try
    for I := 0 to Count - 1 do
    begin
      Raised := nil;
      Fd := -1;
      try
        case I of
          0: Encoders[9].ReadCard;
          1: Encoders[9].IssueClockCard;
          2: Encoders[10].IssueClockCard;
          3: Encoders[17].ReadCard;
          4:
            begin
              { The library opens the device with an exclusive flock: a second holder makes it busy. }
              Fd := FpOpen(PAnsiChar(AnsiString(GetEnvironmentVariable('TOBLIX_COM12'))), O_RDWR or O_NOCTTY or O_NONBLOCK);
              Expect((Fd >= 0) and (FpFlock(Fd, LOCK_EX) = 0), 'holding the device');
              Encoders[12].IssueClockCard;
            end;
          5: Encoders[8].ReadCard;
          6: Encoders[7].IssueClockCard;
          7: Encoders[11].ReadCard;
          8: Encoders[6].IssueClockCard;
          9: Encoders[6].ReadCard;
          10: Encoders[6].FormatNewCard(1, Key);
          11: Encoders[4].ReadCard;  { sector 1 of port 4's card holds the system key by now }
          12: Encoders[4].IssueClockCard;
          13: Encoders[4].FormatNewCard(1, Key);
          14: Encoders[4].ReadBlock(64);
        end;
      except
        on E: EToblixError do Raised := EToblixError(AcquireExceptionObject);
      end;
      if Fd >= 0 then FpClose(Fd);
      Expect(Raised <> nil, Names[I] + ': nothing raised');
      try
        Equal(Classes[I].ClassName, Raised.ClassName, Names[I] + ' (' + Raised.Message + ')');
        Equal(Codes[I], Raised.Code, Names[I] + ': code');
        if Raised is EToblixNoEncoder then
        begin
          Equal(Ord(Causes[I]), Ord(EToblixNoEncoder(Raised).Cause), Names[I] + ': cause');
          Expect(EToblixNoEncoder(Raised).CauseText <> '', Names[I] + ': cause in words');
        end;
      finally
        Raised.Free;
      end;
    end;
  finally
    for I := 0 to High(Encoders) do Encoders[I].Free;
  end;
end;

{ ---- Dates until 2099 ---- }

{ A PackedDateTime as a lock writes it, most significant byte first, at Data[At]. }
procedure Pack(When: TDateTime; var Data: TBytes; At: Integer);
var
  Value: Cardinal;
begin
  Value := Cardinal((YearOf(When) - 2000) shl 25 or MonthOf(When) shl 21 or DayOf(When) shl 16 or
    HourOf(When) shl 11 or MinuteOf(When) shl 5 or SecondOf(When) div 2);
  Data[At] := Value shr 24;
  Data[At + 1] := (Value shr 16) and $FF;
  Data[At + 2] := (Value shr 8) and $FF;
  Data[At + 3] := Value and $FF;
end;

procedure EventsOf2030_2069And2099ReadBackAsWritten;
var
  Encoder: TToblixEncoder;
  Late: array[0..2] of TDateTime;
  Records, Info: TBytes;
  Log: TToblixEventLog;
  Card: TToblixCardInfo;
  Options: TToblixGuestOptions;
  Data: TBytes;
  I: Integer;
begin
  Late[0] := EncodeDateTime(2030, 6, 15, 12, 0, 0, 0);
  Late[1] := EncodeDateTime(2069, 1, 1, 0, 0, 2, 0);
  Late[2] := EncodeDateTime(2099, 12, 31, 23, 59, 58, 0);
  Encoder := TToblixEncoder.Create(16);
  try
    Encoder.IssueDataRegisterCard(3003, 0, 0, FF, 0, 8);  { its register block is 10 }
    Records := nil;
    SetLength(Records, 32);
    FillChar(Records[0], 32, 0);
    for I := 0 to 2 do
    begin
      Records[8 * I + 3] := I + 1;
      Pack(Late[I], Records, 8 * I + 4);
    end;
    Encoder.WriteBlock(4, Copy(Records, 0, 16));
    Encoder.WriteBlock(5, Copy(Records, 16, 16));
    Info := TBytes.Create($2B, $1A, 103, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Encoder.WriteBlock(10, Info);
    Log := Encoder.ReadEvents(8);
    Equal('1a2b 1-2-003 3', Log.Code16 + ' ' + Log.Room + ' ' + IntToStr(Log.Count), 'ReadEvents');
    Equal(3, Length(Log.Events), 'events listed');
    for I := 0 to 2 do
    begin
      Equal(I + 1, Log.Events[I].CardNumber, 'event card number');
      Expect(Log.Events[I].HasTime and (Log.Events[I].Time = Late[I]), 'event ' + IntToStr(I) + ': ' +
        Log.Events[I].Text);
      Equal(FormatDateTime('yy"-"mm"-"ddhh":"nn":"ss', Late[I]), Log.Events[I].Text, 'event text');
      Encoder.IssueGuestCard(77, ['1-2-003'], Late[I]);
      Card := Encoder.ReadCard;
      Expect(Card.HasDate and (Card.DateValue = DateOf(Late[I])), 'a card of ' + IntToStr(YearOf(Late[I])) + ': ' +
        Card.Date);
    end;
    Encoder.IssueClockCard(5, Noon);
    Card := Encoder.ReadCard;
    Expect(not Card.HasDate and (Card.Date = '00-00-00'), 'a clock card has no calendar date');
    { A stay runs from its start to ValidUntil: the start first on the card, then the end. }
    Options := ToblixGuestOptions;
    Options.DateMode := 2;
    Options.Start := EncodeDateTime(2009, 12, 31, 14, 30, 0, 0);
    Encoder.IssueGuestCard(1, ['1-2-003'], EncodeDateTime(2010, 1, 2, 12, 0, 0, 0), Options);
    Data := Encoder.ReadBlock(4);
    Equal('139F73142260', IntToHex(Data[9], 2) + IntToHex(Data[10], 2) + IntToHex(Data[11], 2) +
      IntToHex(Data[12], 2) + IntToHex(Data[13], 2) + IntToHex(Data[14], 2), 'a stay''s date field');
  finally
    Encoder.Free;
  end;
end;

{ ---- Threads: eight, every value checked ---- }

const
  Rounds = 40;

type
  TWorker = class(TThread)
  public
    Index: Integer;
    Encoders: array of TToblixEncoder;
    Shared: Boolean;
    Failure: string;
    procedure Execute; override;
  end;

procedure TWorker.Execute;
var
  N, First: Integer;
  Encoder: TToblixEncoder;
  Number: Int64;
  Data, Read: TBytes;
  I: Integer;
  Same: Boolean;
  Version: string;
  CardNumber: Cardinal;
begin
  First := 4 * (Index + 1);  { a sector of its own on every card }
  Data := nil;
  SetLength(Data, 16);
  try
    for N := 0 to Rounds - 1 do
    begin
      if Shared then Encoder := Encoders[(Index + N) mod 2] else Encoder := Encoders[Index mod 4];
      Number := Index * 1000 + N;
      Encoder.IssueClockCard(Number, Noon, FF, 0, First);
      CardNumber := Encoder.ReadCard(FF, First).CardNumber;
      for I := 0 to 15 do
        if I mod 2 = 0 then Data[I] := Index else Data[I] := N;
      Encoder.WriteBlock(First + 2, Data);
      Read := Encoder.ReadBlock(First + 2);
      Same := True;
      for I := 0 to 15 do Same := Same and (Read[I] = Data[I]);
      Version := Encoder.EncoderVersion;
      if (CardNumber <> Number) or not Same or (Version <> '57EN1.01') then
      begin
        Failure := 'thread ' + IntToStr(Index) + ' round ' + IntToStr(N) + ' on port ' + IntToStr(Encoder.Port);
        Exit;
      end;
    end;
  except
    on E: Exception do Failure := 'thread ' + IntToStr(Index) + ': ' + E.ClassName + ': ' + E.Message;
  end;
end;

procedure RunThreads(Shared: Boolean);
var
  Workers: array[0..7] of TWorker;
  Encoders: array of TToblixEncoder;
  I, J: Integer;
  Failures: string;
begin
  Encoders := nil;
  SetLength(Encoders, 4);
  for I := 0 to 3 do Encoders[I] := TToblixEncoder.Create(12 + I);
  Failures := '';
  try
    for I := 0 to 7 do
    begin
      Workers[I] := TWorker.Create(True);
      Workers[I].Index := I;
      Workers[I].Shared := Shared;
      SetLength(Workers[I].Encoders, 4);
      for J := 0 to 3 do Workers[I].Encoders[J] := Encoders[J];
    end;
    for I := 0 to 7 do Workers[I].Start;
    for I := 0 to 7 do
    begin
      Workers[I].WaitFor;
      if Workers[I].Failure <> '' then Failures := Failures + Workers[I].Failure + '; ';
      Workers[I].Free;
    end;
  finally
    for I := 0 to 3 do Encoders[I].Free;
  end;
  Expect(Failures = '', Failures);
end;

procedure EightThreadsOnFourSimulators;
begin
  RunThreads(False);
end;

procedure EightThreadsSharingTwoEncoders;
begin
  RunThreads(True);
end;

{ ---- Rooms whose code the card cannot hold, as the tools judge them (share/room_cases.tsv) ---- }

procedure RoomsAreJudgedAsTheToolsJudgeThem;
var
  Rows, Header, Row: TStringList;
  Encoder: TToblixEncoder;
  Options: TToblixGuestOptions;
  Allow: Boolean;
  I: Integer;
  Text, Verdict, Wrong: string;
  Block: TBytes;

  function Column(const Name: string): string;
  begin
    Result := Row[Header.IndexOf(Name)];
  end;

begin
  Rows := ShareRows('room_cases.tsv');
  Header := TStringList.Create;
  Row := TStringList.Create;
  Encoder := TToblixEncoder.Create(16);
  Wrong := '';
  try
    Header.Delimiter := #9;
    Header.StrictDelimiter := True;
    Header.DelimitedText := Rows[0];
    Row.Delimiter := #9;
    Row.StrictDelimiter := True;
    for Allow := False to True do
      for I := 1 to Rows.Count - 1 do
      begin
        Row.DelimitedText := Rows[I];
        Text := Column('building') + '-' + Column('floor') + '-' + Format('%.3d', [StrToInt(Column('room'))]);
        if Allow then Verdict := Column('with_allow') else Verdict := Column('verdict');
        Options := ToblixGuestOptions;
        Options.AllowWrappedRoom := Allow;
        try
          Encoder.IssueGuestCard(1, [Text], Noon, Options);
          Block := Encoder.ReadBlock(5);
          if (Verdict <> 'accepted') or (IntToStr(Block[2] or Block[3] shl 8) <> Column('stored_code')) then
            Wrong := Wrong + Text + ': issued, expected ' + Verdict + '; ';
        except
          on E: EArgumentException do
            if Verdict = 'accepted' then Wrong := Wrong + Text + ': refused: ' + E.Message + '; '
            else if (Column('verdict') = 'wraps') and (Pos(Column('wraps_onto'), E.Message) = 0) then
              Wrong := Wrong + Text + ': the refusal names no room it lands on; ';
        end;
      end;
    try
      Encoder.IssueCipherCard(1, 3, '21-16-036');
      Wrong := Wrong + 'a cipher card for a wrapping room was issued; ';
    except
      on E: EArgumentException do Expect(Pos('1-1-000', E.Message) > 0, E.Message);
    end;
    Encoder.IssueCipherCard(1, 3, '21-16-036', 0, FF, 4, False, '0000', '0', True);
  finally
    Encoder.Free;
    Row.Free;
    Header.Free;
    Rows.Free;
  end;
  Expect(Wrong = '', Wrong);
end;

type
  TTest = procedure;

procedure Run(const Name: string; Test: TTest);
begin
  try
    Test;
    WriteLn('ok: ', Name);
  except
    on E: Exception do
    begin
      Inc(Failures);
      WriteLn('FAILED: ', Name, ': ', E.ClassName, ': ', E.Message);
    end;
  end;
end;

begin
  Noon := EncodeDateTime(2025, 6, 14, 12, 0, 0, 0);
  Run('every function once, outputs guarded', EveryFunctionOnce);
  Run('guest card round trip', GuestCardRoundTrip);
  Run('the event log a lock left', EventLog);
  Run('each card family reads back', EachCardFamilyReadsBack);
  Run('failures raise with their codes', FailuresRaiseWithTheirCodes);
  Run('results worded as every host words them', ResultsAreWordedAsEveryHostWordsThem);
  Run('refused arguments leave the card alone', RefusedArgumentsLeaveTheCardAlone);
  Run('utilities', Utilities);
  Run('arguments follow the shared rule', ArgumentsFollowTheSharedRule);
  Run('each failure raises its own class', EachFailureRaisesItsOwnClass);
  Run('events of 2030, 2069 and 2099 read back as written', EventsOf2030_2069And2099ReadBackAsWritten);
  Run('eight threads on four simulators', EightThreadsOnFourSimulators);
  Run('eight threads sharing two encoders', EightThreadsSharingTwoEncoders);
  Run('rooms are judged as the tools judge them', RoomsAreJudgedAsTheToolsJudgeThem);
  if Failures > 0 then Halt(1);
end.
