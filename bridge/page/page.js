// The technician's page: every action is one call of the bridge's API with
// the token kept in this tab's session storage. Texts from the bridge are
// shown as text only, never as markup.
"use strict";

const tokenKey = "toblix-bridge-token";
const $ = (id) => document.getElementById(id);

function token() {
  return sessionStorage.getItem(tokenKey) || "";
}

function say(text, ok) {
  const message = $("message");
  message.textContent = text;
  message.className = ok ? "ok" : "error";
}

function showTokenState() {
  $("token-state").textContent = token() ? "A token is set for this tab." : "No token yet.";
}

// Shows what the token may do: the technician's sections only for its token.
async function showScope() {
  let scope = "";
  if (token()) {
    try {
      scope = (await call("GET", "/v1/token")).scope;
    } catch (error) {
      say(error.message, false);
    }
  }
  for (const section of document.querySelectorAll("[data-scope=technician]")) {
    section.hidden = scope !== "technician";
  }
  if (scope) $("token-state").textContent = "A token is set for this tab: the " + scope + " token.";
}

// The encoders there are, into the picker; the choice goes with every encoder call.
async function showEncoders() {
  const picker = $("encoder");
  const chosen = picker.value;
  picker.replaceChildren();
  if (!token()) return;
  try {
    for (const e of (await call("GET", "/v1/encoders")).encoders) {
      const option = document.createElement("option");
      option.value = e.name;
      option.textContent = e.name + (e.description ? " (" + e.description + ")" : "");
      picker.appendChild(option);
    }
    if (chosen) picker.value = chosen;
  } catch (error) {
    say(error.message, false);
  }
}

function encoder() {
  return $("encoder").value;
}

// A body with the encoder picked; a query string likewise.
function withEncoder(body) {
  return encoder() ? { ...body, encoder: encoder() } : body;
}
function encoderQuery(prefix) {
  return encoder() ? prefix + "encoder=" + encodeURIComponent(encoder()) : "";
}

// One API call; the answer's JSON, or an Error carrying the problem's detail.
async function call(method, path, body) {
  const options = { method, headers: { Authorization: "Bearer " + token() } };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    const detail = answer.detail || response.statusText;
    throw new Error(response.status + " " + (answer.title || "") + ": " + detail);
  }
  return answer;
}

function fillRows(table, rows) {
  const body = table.querySelector("tbody");
  body.replaceChildren();
  for (const cells of rows) {
    const tr = document.createElement("tr");
    for (const cell of cells) {
      const td = document.createElement("td");
      td.textContent = String(cell);
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
}

function showEncoder(answer) {
  const list = $("encoder-state");
  list.replaceChildren();
  const entries = [
    ["found", answer.found ? "yes" : "no"],
    ["port", answer.port],
    ["device", answer.device || "(none)"],
    ["encoder version", answer.encoder_version || "-"],
    ["library version", answer.library_version],
    ["result", answer.result + ": " + answer.meaning],
  ];
  for (const note of answer.notes || []) entries.push(["note", note]);
  for (const [name, value] of entries) {
    const dt = document.createElement("dt");
    dt.textContent = name;
    const dd = document.createElement("dd");
    dd.textContent = String(value);
    list.append(dt, dd);
  }
}

// "1-2-003/05", "1-2-001..1-2-020": what a card opens, as the rooms are typed.
function roomsOf(card) {
  if (card.every_room) return "every room";
  const rooms = (card.rooms || []).map((r) => r.room + (r.extra ? "/" + String(r.extra).padStart(2, "0") : ""));
  const ranges = (card.ranges || []).map((r) => r.first + ".." + r.last);
  const all = rooms.concat(ranges);
  return all.length ? all.join(", ") : "no room";
}

// The card read, field by field; null clears it.
function showCard(card) {
  const list = $("card-state");
  list.replaceChildren();
  $("card-summary").textContent = "";
  if (!card) return;
  let summary = card.kind + " card";
  if (card.kind === "guest" || card.kind === "cipher") summary += ": opens " + roomsOf(card);
  if (card.valid_until) summary += " until " + card.valid_until.replace("T", " ");
  $("card-summary").textContent = summary;
  const fields = [["kind", card.kind], ["rooms", card.kind === "guest" || card.kind === "cipher" ? roomsOf(card) : undefined],
    ["valid until", card.valid_until], ["second date", card.second_valid_until], ["date", card.date],
    ["clock", card.clock], ["level", card.level], ["card number", card.card_number], ["Code16", card.code16],
    ["Code24", card.code24], ["first block", card.first_block]];
  for (const [name, value] of fields) {
    if (value === undefined) continue;
    const dt = document.createElement("dt");
    dt.textContent = name;
    const dd = document.createElement("dd");
    dd.textContent = String(value);
    list.append(dt, dd);
  }
}

// Runs an action and reports its outcome in the message line.
function action(run) {
  return async (event) => {
    if (event) event.preventDefault();
    try {
      const text = await run();
      say(text, true);
    } catch (error) {
      say(error.message, false);
    }
  };
}

function defaultValidUntil() {
  const tomorrow = new Date(Date.now() + 24 * 3600 * 1000);
  tomorrow.setHours(12, 0, 0, 0);
  const pad = (n) => String(n).padStart(2, "0");
  return tomorrow.getFullYear() + "-" + pad(tomorrow.getMonth() + 1) + "-" + pad(tomorrow.getDate()) + "T12:00:00";
}

document.addEventListener("DOMContentLoaded", () => {
  $("valid-until").value = defaultValidUntil();
  showTokenState();

  $("token-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const value = $("token").value.trim();
    if (value) sessionStorage.setItem(tokenKey, value);
    $("token").value = "";
    showTokenState();
    say(value ? "Token set." : "Paste the token first.", Boolean(value));
    showScope();
    showEncoders();
  });
  $("forget-token").addEventListener("click", () => {
    sessionStorage.removeItem(tokenKey);
    showTokenState();
    showScope();
    showEncoders();
  });
  showScope();
  showEncoders();

  $("refresh").addEventListener("click", action(async () => {
    const answer = await call("GET", "/v1/encoder" + encoderQuery("?"));
    showEncoder(answer);
    return answer.found ? "The encoder answers on port " + answer.port + "." : "No encoder answered.";
  }));
  $("link").addEventListener("click", action(async () => {
    const answer = await call("POST", "/v1/link", withEncoder({}));
    return "Encoder found on port " + answer.port + " (" + answer.encoder_version + ").";
  }));

  $("guest-form").addEventListener("submit", action(async () => {
    const body = {
      room: $("room").value.trim(),
      valid_until: $("valid-until").value,
      level: $("level").value,
      card_number: $("card-number").value.trim(),
    };
    const answer = await call("POST", "/v1/cards/guest", withEncoder(body));
    return "Guest card " + answer.card_number + " issued: " + answer.meaning + ".";
  }));
  $("prepare").addEventListener("click", action(async () => {
    const answer = await call("POST", "/v1/cards/format", withEncoder({ sector: 1 }));
    return "Card prepared: sector " + answer.sector + " opens with the system key.";
  }));

  $("read").addEventListener("click", action(async () => {
    // A failed read leaves nothing of the card read before it on the page.
    showCard(null);
    let answer;
    try {
      answer = await call("GET", "/v1/card" + encoderQuery("?"));
    } catch (error) {
      if (error.message.includes("prepare the card first")) {
        throw new Error("The card does not open with the system key: prepare the card first " +
                        "(Prepare a new card, above). " + error.message);
      }
      throw error;
    }
    showCard(answer);
    return "Card read: " + answer.meaning + ".";
  }));

  $("events").addEventListener("click", action(async () => {
    const block = encodeURIComponent($("header-block").value.trim());
    const answer = await call("GET", "/v1/card/events?header_block=" + block + encoderQuery("&"));
    $("events-summary").textContent = "room " + answer.room + ", " + answer.count + " events counted";
    fillRows($("events-table"), answer.events.map((e) => [e.card_number, e.time]));
    return "Event log read: " + answer.events.length + " events.";
  }));

  $("read-block").addEventListener("click", action(async () => {
    const block = encodeURIComponent($("block-number").value.trim());
    const answer = await call("POST", "/v1/card/blocks/" + block + "/read", withEncoder({}));
    const bytes = answer.blocks[0].data.match(/../g) || [];
    $("block-data").textContent = "block " + answer.block + ", sector " + answer.sector + ": " + bytes.join(" ");
    return "Block " + answer.block + " read.";
  }));

  $("log-form").addEventListener("submit", action(async () => {
    const query = new URLSearchParams({ limit: "50" });
    if ($("log-room").value.trim()) query.set("room", $("log-room").value.trim());
    if ($("log-from").value) query.set("from", $("log-from").value);
    if ($("log-to").value) query.set("to", $("log-to").value);
    const answer = await call("GET", "/v1/log?" + query.toString());
    fillRows($("log-table"), answer.rows.map((r) => [r.when.replace("T", " ").replace("Z", ""), r.state,
      r.operation, r.encoder, r.caller, r.rooms.join(", "), r.valid_until || "", r.card_number ?? "", r.code ?? ""]));
    return "Key log: " + answer.rows.length + " rows.";
  }));
});
