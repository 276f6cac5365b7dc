"""The bridge as a service: one encoder operation at a time with a bounded
wait, and a stop that lets the operation under way finish."""
import signal
import threading

import requests

from conftest import Bridge, Sim, TRANSPORT_KEY, wait_for


def in_threads(calls):
    """Runs the calls at once; their answers in call order."""
    answers = [None] * len(calls)

    def run(i):
        answers[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    return answers


def test_a_request_that_waits_past_the_queue_time_out_gets_503_with_retry_after(rig):
    # Paced at 300 baud, reading a card holds the encoder for seconds.
    rig.start(sim_args=["--baud", "300"], bridge_args=["--queue-timeout", "0.3"], key=TRANSPORT_KEY)
    base, token = rig.bridge.base, rig.bridge.token

    def read():
        return requests.get(base + "/v1/card", headers={"Authorization": "Bearer " + token}, timeout=60)

    first, second = in_threads([read, read])
    by_status = {r.status_code: r for r in (first, second)}
    assert sorted(by_status) == [200, 503]
    busy = by_status[503]
    assert busy.headers["Retry-After"] == "1"
    assert "busy" in busy.json()["detail"] and busy.json()["code"] is None


def test_sigterm_lets_the_operation_under_way_finish(tmp_path):
    # Paced at 300 baud, issuing a card takes seconds on the wire.
    sim = Sim(tmp_path, "--baud", "300")
    bridge = Bridge(tmp_path, sim.path, key=TRANSPORT_KEY)
    try:
        issued = {}

        def issue():
            issued["answer"] = bridge.client.post("/v1/cards/guest", {"room": "1-2-003", "card_number": 4242,
                                                                      "valid_until": "2025-06-14T12:00"})

        worker = threading.Thread(target=issue)
        worker.start()
        wait_for(lambda: "POST /v1/cards/guest: on the encoder" in bridge.log_text(), "the operation to begin")
        bridge.proc.send_signal(signal.SIGTERM)
        wait_for(lambda: "stopping" in bridge.log_text(), "the stop to begin")
        later = requests.get(bridge.base + "/v1/encoder", headers={"Authorization": "Bearer " + bridge.token},
                             timeout=60)
        worker.join(timeout=120)
        assert later.status_code == 503 and "stopping" in later.json()["detail"]
        assert issued["answer"].status_code == 200, issued["answer"].text
        assert bridge.proc.wait(timeout=60) == 0
        log = bridge.log_text()
        assert log.index("stopping") < log.index("POST /v1/cards/guest 200") < log.index("stopped")
    finally:
        bridge.stop()
        card = sim.stop()
    # The card was written whole: its first block carries the card number.
    assert card[4 * 16 + 4:4 * 16 + 8] == (4242).to_bytes(4, "big")
