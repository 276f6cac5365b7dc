#!/usr/bin/env python3
"""toblix-bridge.exe under Wine, seen from Linux over loopback.

  bridge_smoke.py card URL TOKEN_FILE      the simulator's encoder on COM20
  bridge_smoke.py gone URL TOKEN_FILE      after the simulator has stopped
"""
import os
import socket
import sys

import requests

PORT = 20
DEVICE = "\\\\.\\COM%d" % PORT


def expect(condition, what, response=None):
    if not condition:
        detail = "" if response is None else " (%s %s)" % (response.status_code, response.text[:400])
        raise SystemExit("FAIL: " + what + detail)
    print("ok:", what)


def main():
    mode, base, token_file = sys.argv[1:4]
    with open(token_file, encoding="ascii") as file:
        token = file.read().strip()
    expect(len(token) >= 32, "the token file the bridge created holds a token")
    auth = {"Authorization": "Bearer " + token}

    def get(path, headers=auth):
        return requests.get(base + path, headers=headers, timeout=30)

    def post(path, body):
        return requests.post(base + path, json=body, headers=auth, timeout=30)

    if mode == "gone":
        gone = get("/v1/encoder")
        answer = gone.json()
        expect(gone.status_code == 200 and answer["found"] is False, "no encoder once the simulator is gone", gone)
        expect(answer["meaning"] == "no encoder answered on port %d (%s)" % (PORT, DEVICE),
               "the port named by its Windows device", gone)
        expect(any(DEVICE in note and "does not exist" in note for note in answer["notes"]),
               "the cause: the device does not exist", gone)
        return

    document = get("/v1/openapi.json")
    expect(document.status_code == 200 and document.json()["openapi"].startswith("3."),
           "the OpenAPI document", document)
    expect("/v1/cards/guest" in document.json()["paths"], "the document lists the guest card route")

    for name, headers in [("no token", {}), ("a token one character off",
                                             {"Authorization": "Bearer " + token[:-1] + ("0" if token[-1] != "0" else "1")})]:
        refused = get("/v1/encoder", headers=headers)
        expect(refused.status_code == 401 and refused.headers["Content-Type"].startswith("application/problem+json")
               and refused.json()["status"] == 401, "401 with " + name, refused)

    encoder = get("/v1/encoder")
    answer = encoder.json()
    expect(encoder.status_code == 200 and answer["found"] is True, "GET /v1/encoder finds the encoder", encoder)
    expect((answer["port"], answer["device"], answer["encoder_version"]) == (PORT, DEVICE, "57EN1.01"),
           "on COM20, with its version", encoder)

    prepared = post("/v1/cards/format", {"sector": 1})
    expect(prepared.status_code == 200 and prepared.json()["result"] == 0, "a new card prepared", prepared)
    issued = post("/v1/cards/guest", {"room": "1-2-003/05", "valid_until": "2025-06-14T14:30",
                                      "card_number": 1001, "code16": "12", "level": 0})
    card = issued.json()
    expect(issued.status_code == 200 and (card["result"], card["rooms"], card["card_number"]) ==
           (0, "00010200305", 1001), "a guest card issued", issued)
    read = get("/v1/card")
    held = read.json() if read.status_code == 200 else {}
    expect((held.get("kind"), held.get("card_number"), held.get("level"), held.get("code16"),
            held.get("valid_until"), held.get("rooms")) ==
           ("guest", 1001, 0, "12", "2025-06-14T14:30:00", [{"room": "1-2-003", "code": 103, "extra": 5}]),
           "the guest card read back", read)

    # The technician's token, created beside the desk's; the desk's may not install.
    with open(os.path.join(os.path.dirname(token_file), "technician-token"), encoding="ascii") as file:
        technician = {"Authorization": "Bearer " + file.read().strip()}
    refused = post("/v1/cards/install", {})
    expect(refused.status_code == 403 and refused.json()["scope"] == "technician",
           "the desk token may not make an installation card", refused)
    made = requests.post(base + "/v1/cards/install", json={}, headers=technician, timeout=30)
    expect(made.status_code == 200, "the technician token makes one", made)
    block = requests.post(base + "/v1/card/blocks/62/read", json={"key": "FFFFFFFFFFFF"}, headers=technician,
                          timeout=30)
    expect(block.status_code == 403 and "holds the system key" in block.json()["detail"],
           "its block 62, which holds the key scrambled, is never read back", block)

    # A head above 16 KiB is 431, answered before any token is looked at.
    host = base.split("//", 1)[1]
    with socket.create_connection(tuple([host.split(":")[0], int(host.split(":")[1])]), timeout=30) as s:
        s.sendall(("GET /v1/encoder HTTP/1.1\r\nHost: %s\r\nX-Pad: %s\r\n\r\n" % (host, "a" * 20000)).encode())
        answer = s.recv(4096)
    expect(answer.startswith(b"HTTP/1.1 431 "), "a 20 KiB header is 431")


if __name__ == "__main__":
    main()
