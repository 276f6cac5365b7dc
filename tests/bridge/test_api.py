"""Every route of the API against the simulator: its success, and the
errors a caller can cause. conftest checks each answer against the OpenAPI
document."""
import pytest

from conftest import SYSTEM_KEY, TRANSPORT_KEY, Bridge, Sim, prepared


def test_encoder_found_with_its_port_device_and_versions(rig, api):
    answer = api.get("/v1/encoder").json()
    assert answer["found"] is True
    assert answer["port"] == 3
    assert answer["device"] == rig.sim.path
    assert answer["encoder_version"] == "57EN1.01"
    assert answer["library_version"]
    assert (answer["result"], answer["meaning"]) == (0, "success")


def test_encoder_missing_is_an_answer_with_its_cause(rig):
    api = rig.start(with_sim=False)
    response = api.get("/v1/encoder")
    assert response.status_code == 200
    answer = response.json()
    assert answer["found"] is False and answer["encoder_version"] is None
    assert answer["result"] == -1 and answer["meaning"] == "no encoder answered on port 3"
    assert any("TOBLIX_COM3" in note for note in answer["notes"])   # the cause, as toblix gives it


def test_link_finds_the_encoder_on_another_port_and_the_bridge_uses_it(rig):
    rig.sim = Sim(rig.tmp)
    rig.bridge = Bridge(rig.tmp, "", "--port", "3", env={"TOBLIX_COM5": rig.sim.path})
    api = rig.bridge.client
    assert api.get("/v1/encoder").json()["found"] is False
    answer = api.post("/v1/link", {"port": 1, "bound": 8}).json()
    assert answer["port"] == 5 and answer["encoder_version"] == "57EN1.01"
    after = api.get("/v1/encoder").json()
    assert (after["found"], after["port"]) == (True, 5)
    # A bound that leaves the encoder's port out finds nothing: 503 with the cause.
    refused = api.post("/v1/link", {"port": 1, "bound": 3})
    assert refused.status_code == 503 and refused.json()["code"] == -1


def test_guest_card_issued_with_the_system_key_and_read_back(api):
    prepared(api)
    issued = api.post("/v1/cards/guest", {"room": "1-2-003/05", "valid_until": "2025-06-14T14:30",
                                          "card_number": 1001, "code16": "12", "level": 0})
    assert issued.status_code == 200, issued.text
    card = issued.json()
    assert (card["command"], card["result"], card["meaning"]) == ("issue guest", 0, "success")
    assert (card["rooms"], card["date"], card["time"], card["card_number"]) == ("00010200305", "25-06-14",
                                                                                "14:30:00", 1001)
    read = api.get("/v1/card").json()
    assert (read["kind"], read["card_number"], read["level"], read["code16"]) == ("guest", 1001, 0, "12")
    assert (read["valid_until"], read["rooms"]) == ("2025-06-14T14:30:00", [{"room": "1-2-003", "code": 103,
                                                                               "extra": 5}])
    # The raw block carries the card number, most significant byte first.
    block = api.post("/v1/card/blocks/4/read", {}).json()
    assert block["blocks"][0]["data"][8:16] == "000003E9"


def test_a_card_that_does_not_open_with_the_system_key_is_a_conflict(api):
    # A new card still opens with the transport key: the bridge's key is refused.
    refused = api.post("/v1/cards/guest", {"room": "1-2-003", "valid_until": "2025-06-14T12:00"})
    assert refused.status_code == 409, refused.text
    assert refused.json()["code"] == 212
    read = api.get("/v1/card")
    assert read.status_code == 409
    prepared(api)
    again = api.post("/v1/cards/format", {"sector": 1})
    assert again.status_code == 409 and again.json()["code"] == 103


@pytest.mark.parametrize("given, date, time", [
    ("2025-06-14T12:00", "25-06-14", "12:00:00"),
    ("2025-06-14T12:00:59", "25-06-14", "12:00:59"),
    ("2025-06-14", "25-06-14", "12:00:00"),                   # the guest card's time of day by default
    ("2025-06-14T23:30:00Z", "25-06-15", "01:30:00"),         # to the locks' local time (UTC+2 here)
    ("2025-06-14T12:00:00.250+02:00", "25-06-14", "12:00:00"),
    ("2025-12-31T23:00:00-01:00", "26-01-01", "02:00:00"),
])
def test_valid_until_as_iso_8601(rig, given, date, time):
    api = prepared(rig.start(env={"TZ": "<+02>-2"}))
    answer = api.post("/v1/cards/guest", {"room": "1-2-003", "valid_until": given}).json()
    assert (answer["date"], answer["time"]) == (date, time)


@pytest.mark.parametrize("rooms, list_mode, records", [
    ({"room": "1-2-003"}, 0, "00010200300"),
    ({"room": ["1-2-003", "1-2-004/01"]}, 2, "0001020030000010200401"),
    ({"room": "1-2-001..1-2-020"}, 3, "0001020010000010202000"),
    ({"room": [], "no_room": True}, 4, ""),
    ({"room": "21-32-099", "allow_wrapped_room": True}, 0, "00213209900"),
])
def test_guest_rooms_as_one_a_list_or_a_range(api, rooms, list_mode, records):
    prepared(api)
    answer = api.post("/v1/cards/guest", {**rooms, "valid_until": "2025-06-14T12:00"}).json()
    assert (answer["list_mode"], answer["rooms"]) == (list_mode, records)


@pytest.mark.parametrize("rooms, words", [
    ({"room": []}, "no_room"),
    ({"room": "21-32-099"}, "the code of room 1-17-063"),
    ({"room": "21-1-001..21-16-036", "level": 3, "list_mode": 1}, "past 65535"),
    ({"room": "1-1-001..1-4-001"}, "spans 300 codes"),
])
def test_guest_rooms_that_would_collide_are_refused_with_the_reason(api, rooms, words):
    response = api.post("/v1/cards/guest", {**rooms, "valid_until": "2025-06-14T12:00"})
    assert response.status_code == 400, response.text
    assert words in response.json()["detail"], response.json()["detail"]


@pytest.mark.parametrize("family, body, fields", [
    ("clear", {"type_byte": 1}, {"type_byte": 1}),
    ("checkout", {"date_time": "2025-06-14T09:30"}, {"date": "25-06-14", "time": "09:30:00"}),
    ("stop", {"value": 7}, {"value": 7}),
    ("blacklist", {"value": 1001, "flag": True}, {"value": 1001, "flag": True}),
    ("cipher", {"level": 3, "room": "1-2-003"}, {"room": "00010200300"}),
    ("delete", {"card_number": 1001}, {"card_number": 1001}),
    ("clock", {"date_time": "2025-06-14T09:30:15"}, {"date": "25-06-14", "time": "09:30:15"}),
    ("datareg", {"card_number": 3003}, {"register_block": 6}),
    ("install", {"values": ["1", "2", "3"], "date_time": "2025-06-14T09:30"}, {"date": "25-06-14"}),
])
def test_every_card_family(api, family, body, fields):
    prepared(api)
    answer = api.post(f"/v1/cards/{family}", body)
    assert answer.status_code == 200, answer.text
    card = answer.json()
    assert card["command"] == "issue " + family and card["result"] == 0
    assert {k: card[k] for k in fields} == fields


def test_format_with_a_card_key_other_than_the_transport_key(api):
    refused = api.post("/v1/cards/format", {"sector": 2, "card_key": "000000000000"})
    assert refused.status_code == 409 and refused.json()["code"] == 104
    answer = api.post("/v1/cards/format", {"sector": 2, "card_key": TRANSPORT_KEY}).json()
    assert (answer["sector"], answer["trailer"]) == (2, 11)


def test_event_log_of_a_data_register_card(rig):
    api = rig.start(sim_args=["--lock-events", "3"])
    # The header in sector 1, the events in the sectors after it: all open with the system key.
    for sector in (1, 2, 3):
        assert api.post("/v1/cards/format", {"sector": sector}).status_code == 200
    assert api.post("/v1/cards/datareg", {"card_number": 3003}).status_code == 200
    # The lock logs its events at the end of the next operation.
    assert api.get("/v1/card/events?header_block=4").status_code == 200
    log = api.get("/v1/card/events", params={"header_block": 4}).json()
    assert [event["card_number"] for event in log["events"]] == [1, 2, 3]
    assert log["count"] == 3 and log["code16"]


def test_raw_blocks_written_and_read_with_the_key_in_the_body(api):
    data = "00112233445566778899AABBCCDDEEFF"
    # A new card: the transport key opens it, the system key does not.
    assert api.post("/v1/card/blocks/5/read", {}).status_code == 409
    assert api.put("/v1/card/blocks/5", {"data": data, "key": TRANSPORT_KEY}).status_code == 200
    read = api.post("/v1/card/blocks/5/read", {"key": TRANSPORT_KEY.lower()}).json()
    assert (read["block"], read["sector"], read["blocks"][0]["data"]) == (5, 1, data)
    prepared(api)
    assert api.post("/v1/card/blocks/5/read", {}).json()["blocks"][0]["data"] == data


@pytest.mark.parametrize("method, path, body, status, fields", [
    ("PUT", "/v1/card/blocks/7", {"data": "00" * 16}, 400, []),               # a trailer needs "trailer": true
    ("PUT", "/v1/card/blocks/7", {"data": "00" * 16, "trailer": True}, 400, []),  # access bytes that lock it
    ("PUT", "/v1/card/blocks/5", {"data": "0011"}, 400, ["data"]),
    ("PUT", "/v1/card/blocks/5", {}, 400, ["data"]),
    ("PUT", "/v1/card/blocks/5", {"data": "00" * 16, "key": "FFFF"}, 400, ["key"]),
    ("POST", "/v1/card/blocks/256/read", {}, 404, []),
    ("POST", "/v1/card/blocks/x/read", {}, 404, []),
    ("POST", "/v1/cards/guest", {"room": "1-2-003"}, 400, ["valid_until"]),
    ("POST", "/v1/cards/guest", {"room": "1-2", "valid_until": "2025-02-30T12:00", "level": 4, "card_number": -1,
                                 "code16": "xyz"}, 400, ["card_number", "code16", "level", "valid_until", "room"]),
    ("POST", "/v1/cards/guest", {"room": ["1-2-003", "1-2-001..1-2-004"], "valid_until": "2025-06-14"}, 400, []),
    ("POST", "/v1/cards/guest", {"valid_until": "2025-06-14T12:00+25:00"}, 400, ["valid_until"]),
    ("POST", "/v1/cards/guest", {"valid_until": "2025-06-14", "diversify": "maybe"}, 400, ["diversify"]),
    ("POST", "/v1/cards/guest", {"valid_until": "2025-06-14", "date_bytes": [1, 2]}, 400, ["date_bytes"]),
    ("POST", "/v1/cards/cipher", {"level": 3}, 400, []),
    ("POST", "/v1/cards/stop", {"value": 70000}, 400, ["value"]),
    ("POST", "/v1/cards/format", {"sector": 40}, 400, ["sector"]),
    ("POST", "/v1/link", {"port": 0}, 400, ["port"]),
    ("GET", "/v1/card?block=256", None, 400, ["block"]),
    ("GET", "/v1/card?block=4&block=5", None, 400, ["block"]),
    ("GET", "/v1/card/events?header_block=x", None, 400, ["header_block"]),
    ("POST", "/v1/cards/guest", {"valid_until": "2025-06-14", "port": 5}, 422, []),
    ("POST", "/v1/cards/clear", {"key": SYSTEM_KEY}, 422, []),
    ("GET", "/v1/card?header_block=4", None, 422, []),
    ("GET", "/v1/encoder?port=5", None, 422, []),
    ("POST", "/v1/cards/format?sector=2", {}, 422, []),
    ("GET", "/v1/nothing", None, 404, []),
])
def test_malformed_requests_are_refused_field_by_field(api, method, path, body, status, fields):
    response = api.request(method, path, json=body) if body is not None else api.request(method, path)
    assert response.status_code == status, response.text
    problem = response.json()
    assert response.headers["Content-Type"].startswith("application/problem+json")
    assert (problem["status"], problem["title"], problem["code"]) == (status, problem["title"], None)
    assert problem["detail"]
    if fields:
        assert sorted(e["field"] for e in problem["errors"]) == sorted(fields)
    if status == 422 and "unknown_fields" in problem:
        assert problem["unknown_fields"]


@pytest.mark.parametrize("content_type, data, status", [
    ("text/plain", '{"sector": 1}', 415),
    ("application/json", '{"sector": 1', 400),
    ("application/json", '[1, 2]', 400),
    ("application/json", '{"sector": 1.5}', 400),
    ("application/jsonx", '{}', 415),
])
def test_bodies_that_are_not_a_json_object(api, content_type, data, status):
    response = api.request("POST", "/v1/cards/format", headers={"Content-Type": content_type}, data=data)
    assert response.status_code == status, response.text


def test_no_card_on_the_encoder_is_a_conflict(rig):
    api = rig.start(sim_args=["--card", "none"])
    response = api.get("/v1/card")
    assert response.status_code == 409, response.text
    assert response.json()["code"] == 1


def test_no_encoder_is_503_with_the_cause(rig):
    api = rig.start(with_sim=False)
    # Each route names its own cause: the card routes the port they tried, the link search what it probed.
    tried = "no encoder answered on port 3"
    for response, cause in ((api.post("/v1/cards/guest", {"room": "1-2-003", "valid_until": "2025-06-14"}), tried),
                            (api.get("/v1/card"), tried), (api.post("/v1/card/blocks/4/read", {}), tried),
                            (api.post("/v1/link", {"port": 3, "bound": 5}), "probed port 3")):
        assert response.status_code == 503, response.text
        problem = response.json()
        assert problem["code"] == -1 and problem["notes"]
        assert cause in problem["detail"], problem["detail"]


def test_a_silent_device_is_503_with_its_cause(rig):
    api = rig.start(sim_args=["--silent"])
    problem = api.get("/v1/card").json()
    assert problem["status"] == 503 and problem["meaning"].startswith("no encoder answered on port 3")
    assert any("answer" in note for note in problem["notes"])


def test_an_encoder_that_stops_answering_is_504(rig):
    # It answers the bridge's check, then nothing more.
    api = rig.start(sim_args=["--fault", "no-reply@2x10"])
    response = api.get("/v1/card")
    assert response.status_code == 504, response.text
    assert response.json()["code"] == 253


def test_openapi_document_is_the_one_in_the_repository(api):
    from conftest import OPENAPI
    assert api.get("/v1/openapi.json").json() == OPENAPI


def test_the_desk_reads_an_installation_card_as_such_and_nothing_of_it(rig):
    api = rig.start()
    assert api.post("/v1/cards/install", {"values": ["1", "2"], "options": 85}).status_code == 200
    for client in (rig.bridge.desk, api):
        read = client.get("/v1/card")
        assert read.status_code == 200, read.text
        body = read.json()
        assert body["kind"] == "installation"
        assert set(body) == {"command", "result", "meaning", "notes", "kind"}, body
        assert SYSTEM_KEY not in read.text


def test_a_card_never_prepared_says_to_prepare_it(api):
    read = api.get("/v1/card")
    assert read.status_code == 409, read.text
    assert "prepare the card first" in read.json()["detail"]
