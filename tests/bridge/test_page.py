"""The technician's page in a real browser (headless Chromium): paste the
token, prepare and issue a guest card, read it back, see the event log; and a
page of another origin that tries to call the API is refused."""
import http.server
import shutil
import socket
import threading

import pytest

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as ready  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from conftest import prepared  # noqa: E402


@pytest.fixture
def browser():
    driver_path = shutil.which("chromedriver")
    chromium = shutil.which("chromium")
    if not driver_path or not chromium:
        pytest.skip("chromium and chromium-driver are not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--disable-extensions", "--disable-background-networking"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    yield driver
    driver.quit()


def wait_text(driver, element_id, text):
    WebDriverWait(driver, 30).until(ready.text_to_be_present_in_element((By.ID, element_id), text))


def click(driver, element_id):
    driver.find_element(By.ID, element_id).click()


def test_issue_read_and_the_event_log_from_the_page(rig, browser):
    api = rig.start(sim_args=["--lock-events", "2"])
    for sector in (2, 3):   # where the lock logs its events
        assert api.post("/v1/cards/format", {"sector": sector}).status_code == 200
    browser.get(rig.bridge.base + "/")
    wait_text(browser, "token-state", "No token yet.")

    # Without the token the page says what the bridge answered.
    click(browser, "refresh")
    wait_text(browser, "message", "401")

    browser.find_element(By.ID, "token").send_keys(rig.bridge.technician_token)
    click(browser, "save-token")
    wait_text(browser, "token-state", "the technician token")
    click(browser, "refresh")
    wait_text(browser, "encoder-state", "57EN1.01")

    click(browser, "prepare")
    wait_text(browser, "message", "Card prepared: sector 1")
    room = browser.find_element(By.ID, "room")
    room.clear()
    room.send_keys("1-2-003/05")
    number = browser.find_element(By.ID, "card-number")
    number.clear()
    number.send_keys("2024")
    click(browser, "issue")
    wait_text(browser, "message", "Guest card 2024 issued")
    click(browser, "read")
    wait_text(browser, "card-summary", "guest card: opens 1-2-003/05 until ")
    wait_text(browser, "card-state", "2024")

    click(browser, "read-block")
    wait_text(browser, "block-data", "00 00 07 E8")   # the card number in block 4

    # The encoder picker lists the encoders there are; the key log shows the card made.
    wait_text(browser, "encoder", "default")
    click(browser, "show-log")
    wait_text(browser, "message", "Key log:")
    wait_text(browser, "log-table", "2024")
    wait_text(browser, "log-table", "1-2-003/05")
    browser.find_element(By.ID, "log-room").send_keys("1-9-001")
    click(browser, "show-log")
    wait_text(browser, "message", "Key log: 0 rows")

    # The data-register card, issued by the front desk; the lock logs onto it.
    assert api.post("/v1/cards/datareg", {"card_number": 3003}).status_code == 200
    click(browser, "events")
    wait_text(browser, "events-summary", "2 events counted")

    def event_cards(driver):
        rows = driver.find_elements(By.CSS_SELECTOR, "#events-table tbody tr")
        return [r.find_elements(By.TAG_NAME, "td")[0].text for r in rows] == ["1", "2"]

    WebDriverWait(browser, 30, ignored_exceptions=[StaleElementReferenceException]).until(event_cards)

    # The token stays for the tab: a reload keeps it.
    browser.refresh()
    wait_text(browser, "token-state", "A token is set")
    assert rig.bridge.technician_token not in browser.page_source


def test_the_desk_token_sees_the_front_desk_only(rig, browser):
    rig.start()
    browser.get(rig.bridge.base + "/")
    wait_text(browser, "token-state", "No token yet.")
    sections = ("events-section", "blocks-section", "log-section")
    assert not any(browser.find_element(By.ID, s).is_displayed() for s in sections)

    browser.find_element(By.ID, "token").send_keys(rig.bridge.token)
    click(browser, "save-token")
    wait_text(browser, "token-state", "the desk token")
    assert not any(browser.find_element(By.ID, s).is_displayed() for s in sections)
    click(browser, "prepare")
    wait_text(browser, "message", "Card prepared: sector 1")
    click(browser, "issue")
    wait_text(browser, "message", "issued")
    click(browser, "read")
    wait_text(browser, "card-state", "1001")
    # A script on the page that calls a technician route anyway is refused.
    status = browser.execute_async_script(
        "const done = arguments[0];"
        "fetch('/v1/card/blocks/62/read', {method: 'POST', headers: {Authorization: 'Bearer ' +"
        " sessionStorage.getItem('toblix-bridge-token'), 'Content-Type': 'application/json'}, body: '{}'})"
        ".then(r => done(r.status));")
    assert status == 403

    # The technician's token shows the rest.
    browser.find_element(By.ID, "token").send_keys(rig.bridge.technician_token)
    click(browser, "save-token")
    wait_text(browser, "token-state", "the technician token")
    WebDriverWait(browser, 30).until(lambda d: all(d.find_element(By.ID, s).is_displayed() for s in sections))


def scroll_to_end(driver):
    """Down to the page's end, where the read button leaves the message far above it."""
    driver.execute_script("window.scrollTo(0, document.body.scrollHeight);"
                          "document.getElementById('read').scrollIntoView({block: 'center'})")


def in_view(driver, element_id):
    return driver.execute_script(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
        "return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;", element_id)


def test_a_failed_read_clears_the_card_and_names_the_cause_in_view(rig, browser, tmp_path):
    control = tmp_path / "sim.sock"
    api = prepared(rig.start(sim_args=["--control", str(control)]))
    assert api.post("/v1/cards/guest", {"room": "1-2-003", "valid_until": "2025-06-14T12:00",
                                        "card_number": 77}).status_code == 200
    browser.set_window_size(1366, 768)
    browser.get(rig.bridge.base + "/")
    browser.find_element(By.ID, "token").send_keys(rig.bridge.technician_token)
    click(browser, "save-token")
    wait_text(browser, "token-state", "A token is set")
    scroll_to_end(browser)
    click(browser, "read")
    wait_text(browser, "card-summary", "guest card: opens 1-2-003 until 2025-06-14 12:00:00")
    wait_text(browser, "message", "Card read")
    assert in_view(browser, "message")

    # A new card, never prepared: the sector does not open with the system key.
    with socket.socket(socket.AF_UNIX) as sim:
        sim.settimeout(10)
        sim.connect(str(control))
        sim.sendall(b"card 1k 01020304\n")
        assert sim.recv(4096).startswith(b"ok")
    scroll_to_end(browser)
    click(browser, "read")
    wait_text(browser, "message", "prepare the card first")
    assert browser.find_element(By.ID, "card-summary").text == ""
    assert browser.find_element(By.ID, "card-state").text == ""
    assert in_view(browser, "message")


class ForeignPage(http.server.BaseHTTPRequestHandler):
    """A page of another origin whose script calls the bridge with a stolen token."""
    script = ""

    def do_GET(self):
        body = ("<!DOCTYPE html><title>start</title><script>" + self.script + "</script>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_a_page_of_another_origin_is_refused(rig, browser):
    api = rig.start()
    ForeignPage.script = (
        f"fetch('{rig.bridge.base}/v1/encoder', {{headers: {{Authorization: 'Bearer {rig.bridge.token}'}}}})"
        ".then(r => r.text()).then(t => document.title = 'answered: ' + t)"
        ".catch(e => document.title = 'refused');"
        f"fetch('{rig.bridge.base}/v1/cards/format', {{method: 'POST', mode: 'no-cors', body: '{{}}',"
        " headers: {'Content-Type': 'text/plain'}}).finally(() => document.body.dataset.sent = 'yes');")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        browser.get(f"http://127.0.0.1:{server.server_address[1]}/")
        WebDriverWait(browser, 30).until(lambda d: d.title != "start")
        assert browser.title == "refused"
        WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.sent"))
    finally:
        server.shutdown()
    log = rig.bridge.log_text()
    assert "OPTIONS /v1/encoder 403" in log
    # The simple request that needs no preflight was refused before the encoder.
    assert "POST /v1/cards/format 403" in log and "/v1/cards/format: on the encoder" not in log
    assert api.get("/v1/encoder").status_code == 200
