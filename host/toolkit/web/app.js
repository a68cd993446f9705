// The browser page of tavo-host's panel. It draws the panel document that
// the host pushes (the one --print-panel prints) with every control at the
// place and size the module gave it, and sends what the person does as the
// host's panel actions. The host plays them through the module and pushes
// the new document; the page never decides a value on its own.
"use strict";

const $ = (id) => document.getElementById(id);

// The first load traded the address's token for a cookie that every request
// carries: the token leaves the address bar and the history.
if (new URLSearchParams(location.search).has("t")) history.replaceState(null, "", location.pathname);

let state = null;
let built = null; // { run, controls: [{ doc, el, update }] }

// ------------------------------------------------------------ requests

// Requests go out one after another, in the order the person acted.
let queue = Promise.resolve();
function send(action, argument) {
  const body = argument === undefined ? { action } : { action, argument: String(argument) };
  const request = queue.then(async () => {
    let response;
    try {
      response = await fetch("/action", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
    } catch (e) {
      showPanelError("tavo-host cannot be reached: " + e.message);
      return false;
    }
    if (response.ok) {
      showPanelError("");
      return true;
    }
    const reply = await response.json().catch(() => ({ error: response.statusText }));
    showPanelError(reply.error || "the host refused the request");
    // The host's document is the truth: draw it again over what was typed.
    if (state) render(state, true);
    return false;
  });
  queue = request.catch(() => false);
  return request;
}

function showPanelError(text) {
  const el = $("panel-error");
  el.textContent = text;
  el.hidden = !text;
}

// ------------------------------------------------------------ the font

// The font size whose advance is exactly the size model's character width.
function fitFont(charWidth) {
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  const family = getComputedStyle(document.body).fontFamily;
  ctx.font = "100px " + family;
  const advance = ctx.measureText("MMMMMMMMMM").width / 10 / 100;
  if (advance > 0) document.documentElement.style.setProperty("--font-size", charWidth / advance + "px");
}

// ------------------------------------------------------------ controls

function box(el, c) {
  el.style.left = c.x + "px";
  el.style.top = c.y + "px";
  el.style.width = c.width + "px";
  el.style.height = c.height + "px";
}

// The box of one control, found by its index in the document.
function controlBox(c, index, className) {
  const el = document.createElement("div");
  el.className = className;
  el.dataset.index = index;
  el.dataset.type = c.type;
  return el;
}

function labelled(c, index, field) {
  const el = controlBox(c, index, "ctl");
  if (c.labelWidth > 0) {
    const label = document.createElement("label");
    label.className = "label";
    label.style.width = c.labelWidth + "px";
    label.textContent = c.label;
    label.id = "label-" + index;
    el.append(label);
  }
  const wrap = document.createElement("div");
  wrap.className = "field";
  wrap.append(field);
  el.append(wrap);
  return el;
}

// The names of their command-line actions for the controls the module
// leaves without a label: the format popup, and each colour swatch after
// its mode popup.
let unlabelled = {};
function nameControls(controls) {
  unlabelled = {};
  let popup = "";
  controls.forEach((c, i) => {
    if (c.type === "PopupControl") popup = c.label;
    if (c.label) return;
    if (c.type === "CustomPopupControl") unlabelled[i] = "Format";
    if (c.type === "MiniRGBControl") unlabelled[i] = popup === "Background" ? "Background Color" : "Edge Color";
  });
}

function nameOf(c, index) {
  return c.label || unlabelled[index] || "";
}

// Sends a field's committed value and counts it as on its way until the host
// answers: a document pushed meanwhile may predate it, and must not put the
// old value back into the field, where OK would send it again.
function sendCommitted(el, option, value) {
  el.sending = (el.sending || 0) + 1;
  const request = send(option, value);
  request.finally(() => (el.sending -= 1));
  return request;
}

// A text field that sends its text when it is committed (Enter, Tab, leaving
// it, OK); until then, and until the host has taken it, a pushed document
// leaves what was typed alone.
function textField(c, index, option, numeric) {
  const input = document.createElement("input");
  input.type = "text";
  input.id = "ctl-" + index;
  input.spellcheck = false;
  input.autocomplete = "off";
  if (numeric) {
    input.inputMode = "numeric";
    input.className = "number";
  }
  input.setAttribute("aria-label", nameOf(c, index));
  input.addEventListener("input", () => (input.dataset.dirty = "1"));
  input.addEventListener("change", () => commit(input));
  input.commit = () => {
    if (input.dataset.dirty !== "1") return null;
    delete input.dataset.dirty;
    return sendCommitted(input, option, input.value);
  };
  const el = labelled(c, index, input);
  if (c.labelWidth > 0) el.querySelector("label").htmlFor = input.id;
  return {
    el,
    update(doc, force) {
      const text = String(doc.value ?? "");
      if (force || (input.dataset.dirty !== "1" && !input.sending)) {
        delete input.dataset.dirty;
        if (input.value !== text) input.value = text;
      }
    },
  };
}

function commit(input) {
  return input.commit ? input.commit() : null;
}

function popup(c, index, option) {
  const select = document.createElement("select");
  select.id = "ctl-" + index;
  select.setAttribute("aria-label", nameOf(c, index));
  const fill = (items) => {
    select.replaceChildren(
      ...items.map((text, i) => {
        const o = document.createElement("option");
        o.value = String(i);
        o.textContent = text;
        return o;
      })
    );
    select.dataset.items = JSON.stringify(items);
  };
  fill(c.items || []);
  select.addEventListener("change", () => {
    const items = JSON.parse(select.dataset.items);
    send(option, items[Number(select.value)]);
  });
  const el = labelled(c, index, select);
  if (c.labelWidth > 0) el.querySelector("label").htmlFor = select.id;
  return {
    el,
    update(doc) {
      if (JSON.stringify(doc.items || []) !== select.dataset.items) fill(doc.items || []);
      if (select.value !== String(doc.value)) select.value = String(doc.value);
    },
  };
}

const hex = (rgb) => "#" + rgb.map((v) => Math.max(0, Math.min(255, v)).toString(16).padStart(2, "0")).join("");

function colour(c, index, option) {
  const name = nameOf(c, index);
  const group = document.createElement("div");
  group.className = "colour";
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", name);
  const picker = document.createElement("input");
  picker.type = "color";
  picker.id = "ctl-" + index;
  picker.setAttribute("aria-label", name);
  const parts = ["Red", "Green", "Blue"].map((part) => {
    const input = document.createElement("input");
    input.type = "text";
    input.inputMode = "numeric";
    input.maxLength = 3;
    input.setAttribute("aria-label", name + " " + part);
    input.addEventListener("input", () => {
      group.dataset.dirty = "1";
      showTyped();
    });
    input.addEventListener("change", () => commitColour());
    return input;
  });
  // The swatch shows the fields' colour as they are typed: a document that
  // comes while they are on their way to the host leaves them alone, so the
  // swatch cannot wait for one.
  const showTyped = () => {
    const rgb = parts.map((p) => p.value.trim());
    if (rgb.every((v) => /^\d{1,3}$/.test(v) && Number(v) <= 255)) picker.value = hex(rgb.map(Number));
  };
  const commitColour = () => {
    if (group.dataset.dirty !== "1") return null;
    delete group.dataset.dirty;
    return sendCommitted(group, option, parts.map((p) => p.value.trim()).join(","));
  };
  parts.forEach((p) => (p.commit = commitColour));
  picker.addEventListener("input", () => {
    const v = picker.value;
    [1, 3, 5].forEach((at, i) => (parts[i].value = String(parseInt(v.slice(at, at + 2), 16))));
  });
  picker.addEventListener("change", () => {
    group.dataset.dirty = "1";
    commitColour();
  });
  group.append(picker, ...parts);
  return {
    el: labelled(c, index, group),
    update(doc, force) {
      const rgb = doc.value || [0, 0, 0];
      if (force || (group.dataset.dirty !== "1" && !group.sending)) {
        delete group.dataset.dirty;
        picker.value = hex(rgb);
        parts.forEach((p, i) => (p.value = String(rgb[i])));
      }
    },
  };
}

function button(c, index) {
  const el = controlBox(c, index, "ctl button");
  const b = document.createElement("button");
  b.type = "button";
  b.id = "ctl-" + index;
  b.textContent = c.label;
  b.addEventListener("click", () => send("--from-image-map"));
  el.append(b);
  return { el, update() {} };
}

function text(c, index) {
  const el = controlBox(c, index, "ctl text");
  for (const line of c.lines || []) {
    const d = document.createElement("div");
    d.textContent = line;
    el.append(d);
  }
  return { el, update() {} };
}

function border(c, index) {
  const el = controlBox(c, index, "ctl border");
  el.setAttribute("role", "separator");
  return { el, update() {} };
}

// The tree: rows of the document's tree, folded as their flags word says.
function tree(c, index) {
  const el = controlBox(c, index, "ctl tree");
  const label = document.createElement("div");
  label.className = "tree-label";
  label.id = "label-" + index;
  label.textContent = c.label;
  const list = document.createElement("ul");
  list.className = "rows";
  list.id = "ctl-" + index;
  list.setAttribute("role", "tree");
  list.setAttribute("aria-labelledby", label.id);
  el.append(label, list);

  let rows = [];
  let focusIndex = -1;

  const visibleRows = () => [...list.querySelectorAll('[role="treeitem"]')];
  const focusRow = (li) => {
    if (!li) return;
    visibleRows().forEach((r) => (r.tabIndex = -1));
    li.tabIndex = 0;
    li.focus();
    focusIndex = Number(li.dataset.row);
  };

  list.addEventListener("click", (e) => {
    const li = e.target.closest('[role="treeitem"]');
    if (!li) return;
    const row = rows[Number(li.dataset.row)];
    focusRow(li);
    if (e.target.closest(".twisty") && row.parent) send(row.expanded ? "fold" : "unfold", row.index);
    else send("--layer", row.path);
  });
  list.addEventListener("dblclick", (e) => {
    const li = e.target.closest('[role="treeitem"]');
    if (!li || e.target.closest(".twisty")) return;
    const row = rows[Number(li.dataset.row)];
    if (row.parent) send(row.expanded ? "fold" : "unfold", row.index);
  });
  list.addEventListener("keydown", (e) => {
    const li = e.target.closest('[role="treeitem"]');
    if (!li) return;
    const shown = visibleRows();
    const at = shown.indexOf(li);
    const row = rows[Number(li.dataset.row)];
    let handled = true;
    switch (e.key) {
      case "ArrowDown":
        focusRow(shown[at + 1]);
        break;
      case "ArrowUp":
        focusRow(shown[at - 1]);
        break;
      case "Home":
        focusRow(shown[0]);
        break;
      case "End":
        focusRow(shown[shown.length - 1]);
        break;
      case "ArrowRight":
        if (row.parent && !row.expanded) send("unfold", row.index);
        else if (row.parent) focusRow(shown[at + 1]);
        break;
      case "ArrowLeft":
        if (row.parent && row.expanded) send("fold", row.index);
        else if (row.up >= 0) focusRow(list.querySelector(`[data-row="${row.up}"]`));
        break;
      case " ":
        send("--layer", row.path);
        break;
      default:
        handled = false;
    }
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  });

  return {
    el,
    update(doc, force, treeRows, treeState) {
      const docRows = treeRows || [];
      const flags = treeState || [];
      // Each row's path (the document's, which --layer takes as it
      // stands), the row above it, and whether rows hang below it.
      const ups = [];
      rows = docRows.map((r, i) => {
        ups.length = r.depth;
        const up = r.depth > 0 ? ups[r.depth - 1] : -1;
        const path = r.path;
        ups[r.depth] = i;
        const f = flags[i] || {};
        const next = docRows[i + 1];
        return { index: i, depth: r.depth, text: r.text, path, up, expanded: !!f.expanded, selected: !!f.selected,
                 parent: !!next && next.depth > r.depth };
      });
      const hadFocus = list.contains(document.activeElement);
      const items = [];
      for (const row of rows) {
        let shown = true;
        for (let up = row.up; up >= 0; up = rows[up].up) if (!rows[up].expanded) shown = false;
        if (!shown) continue;
        const li = document.createElement("li");
        li.className = "row depth-" + row.depth;
        li.setAttribute("role", "treeitem");
        li.setAttribute("aria-level", row.depth + 1);
        li.setAttribute("aria-selected", row.selected ? "true" : "false");
        if (row.parent) li.setAttribute("aria-expanded", row.expanded ? "true" : "false");
        li.dataset.row = row.index;
        li.tabIndex = -1;
        li.style.paddingLeft = 4 + row.depth * 14 + "px";
        const twisty = document.createElement("span");
        twisty.className = "twisty";
        twisty.setAttribute("aria-hidden", "true");
        // A name of the model's own is set apart from the text around it
        // (bidirectional controls in it reorder only itself), and shown whole
        // on hover where the row cuts it.
        const name = document.createElement("bdi");
        name.className = "name";
        name.textContent = row.text;
        name.title = row.text;
        li.append(twisty, name);
        items.push(li);
      }
      list.replaceChildren(...items);
      if (!items.length) return;
      const chosen = items.find((li) => li.dataset.row === String(focusIndex)) ||
        items.find((li) => li.getAttribute("aria-selected") === "true") || items[0];
      chosen.tabIndex = 0;
      if (hadFocus) chosen.focus();
    },
  };
}

function makeControl(c, index) {
  switch (c.type) {
    case "TextControl":
      return text(c, index);
    case "TreeControl":
      return tree(c, index);
    case "SaveControl":
      return textField(c, index, "--save-as", false);
    case "CustomPopupControl":
      return popup(c, index, "--format");
    case "NumControl":
      return textField(c, index, c.label === "Height" ? "--height" : "--width", true);
    case "ButtonControl":
      return button(c, index);
    case "PopupControl":
      return popup(c, index, c.label === "Background" ? "--background" : "--edges");
    case "MiniRGBControl":
      return colour(c, index, nameOf(c, index) === "Background Color" ? "--background-color" : "--edge-color");
    case "BorderControl":
      return border(c, index);
    default:
      return border(c, index);
  }
}

// ------------------------------------------------------------ drawing

function buildPanel(doc, run) {
  const panel = $("panel");
  nameControls(doc.controls);
  const controls = doc.controls.map((c, i) => {
    const control = makeControl(c, i);
    control.el.classList.add(c.type.replace("Control", "").toLowerCase());
    return control;
  });
  panel.replaceChildren(...controls.map((c) => c.el));
  const right = Math.max(0, ...doc.controls.map((c) => c.x + c.width));
  const left = Math.min(...doc.controls.map((c) => c.x), 10);
  panel.style.width = right + left + "px";
  built = { run, controls };
  $("dialog-title").textContent = doc.title;
  document.title = doc.title + " — tavo-host";
}

// The page's other scripts (the scene window, the viewer, the 3D view) draw
// their parts from each state document after this one drew the panel.
const stateListeners = [];
window.plisk = {
  send,
  onState: (fn) => stateListeners.push(fn),
  state: () => state,
};

function render(s, force) {
  drawState(s, force);
  for (const fn of stateListeners) fn(s);
}

function drawState(s, force) {
  state = s;
  if (s.metrics) fitFont(s.metrics.charWidth);
  const phase = s.phase;
  const status = $("status");
  $("dialog").hidden = phase !== "panel";
  status.hidden = phase === "panel" || phase === "scene";
  modal(phase === "panel");
  $("dialog-run").textContent = s.run > 1 ? "run " + s.run : "";

  if (phase === "panel" && s.panel) {
    if (!built || built.run !== s.run || built.controls.length !== s.panel.controls.length) {
      buildPanel(s.panel, s.run);
      showPanelError("");
      requestAnimationFrame(() => {
        const first = $("panel").querySelector('[role="treeitem"][tabindex="0"], input, select, button');
        if (first && !$("dialog").contains(document.activeElement)) first.focus();
      });
    }
    const panel = $("panel");
    panel.style.height = s.panel.height + "px";
    s.panel.controls.forEach((c, i) => {
      const control = built.controls[i];
      box(control.el, c);
      control.update(c, force, s.panel.tree, s.treeState);
    });
  } else if (phase !== "panel") {
    built = null;
  }
  if (phase === "starting") $("status-text").textContent = "Opening the panel…";
  if (phase === "running") $("status-text").textContent = "Drawing and saving the template…";
  if (phase === "ended")
    $("status-text").textContent = `tavo-host has ended (exit status ${s.status}). You can close this page.`;
}

// ------------------------------------------------------------ the dialog

// The panel is a modal dialog: everything beside it is inert (and dimmed by
// the scene window's style) while it is open, the keyboard stays inside it,
// and it goes back to Run Plisk when the panel closes.
let modalOpen = false;
function modal(open) {
  const dialog = $("dialog");
  dialog.setAttribute("aria-modal", "true");
  for (const el of dialog.parentElement.children) if (el !== dialog && el.id !== "status") el.inert = open;
  if (modalOpen && !open) {
    const run = $("run-plisk");
    if (run && !run.closest("[hidden]")) run.focus();
  }
  modalOpen = open;
}

document.addEventListener("keydown", (e) => {
  if (e.key !== "Tab" || !modalOpen) return;
  const dialog = $("dialog");
  const stops = [...dialog.querySelectorAll("input, select, button, [tabindex]")].filter(
    (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length
  );
  if (!stops.length) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!dialog.contains(document.activeElement)) {
    e.preventDefault();
    first.focus();
  } else if (e.shiftKey && document.activeElement === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
});

// Sends every edit not yet sent, then the closing action.
async function close(action) {
  if (action === "ok") {
    const pending = [...$("panel").querySelectorAll("input")].map(commit).filter(Boolean);
    const done = await Promise.all(pending);
    if (done.includes(false)) return;
  }
  send(action);
}

$("ok").addEventListener("click", () => close("ok"));
$("cancel").addEventListener("click", () => close("cancel"));

document.addEventListener("keydown", (e) => {
  if (e.defaultPrevented || e.isComposing) return;
  if (state && state.phase === "panel") {
    const onButton = e.target.closest && e.target.closest("button");
    if (e.key === "Enter" && !onButton) {
      e.preventDefault();
      close("ok");
    } else if (e.key === "Escape") {
      e.preventDefault();
      close("cancel");
    }
  }
});

// ------------------------------------------------------------ the stream

// The host counts the page as open while it echoes the stream's heartbeats.
function echo(ping) {
  fetch("/alive", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ ping }) })
    .catch(() => {});
}

// How long a stream may go without its first state (the host sends it at
// once) before the page fetches the state and opens another: a reply that
// the browser holds back, or a refusal after which it does not try again.
const firstStateWait = 3000;

function connect() {
  const events = new EventSource("/events");
  let replaced = false;
  let watch = 0;
  const expectState = () => {
    clearTimeout(watch);
    watch = setTimeout(replace, firstStateWait);
  };
  function replace() {
    if (replaced) return;
    replaced = true;
    clearTimeout(watch);
    events.close();
    fetch("/state")
      .then((response) => (response.ok ? response.json() : null))
      .then((s) => s && s.phase && render(s, false))
      .catch(() => {})
      .finally(connect);
  }
  events.addEventListener("state", (e) => {
    clearTimeout(watch);
    render(JSON.parse(e.data), false);
  });
  events.addEventListener("ping", (e) => echo(e.data));
  events.onerror = () => {
    if (state && state.phase === "ended") {
      clearTimeout(watch);
      events.close();
      return;
    }
    $("status").hidden = false;
    $("status-text").textContent = "Waiting for tavo-host…";
    // The browser's own reconnection must bring a state too.
    expectState();
  };
  expectState();
}
// The stream's first state reaches every script of the page: deferred
// scripts have all run when the document's content is loaded.
document.addEventListener("DOMContentLoaded", connect);
