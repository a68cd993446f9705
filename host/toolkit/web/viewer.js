// The result viewer: the saved template at any zoom, what the run saved and
// said, and the progress of a reading, drawing or saving under way. It draws
// #result-pane and a progress strip of its own from each state document.
"use strict";

(() => {
  const plisk = window.plisk;
  const pane = document.getElementById("result-pane");
  if (!plisk || !pane) return;

  const make = (tag, props = {}, ...children) => {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === "class") el.className = value;
      else if (key === "dataset") Object.assign(el.dataset, value);
      else if (key.startsWith("aria-") || key === "role" || key === "for") el.setAttribute(key, value);
      else el[key] = value;
    }
    el.append(...children);
    return el;
  };

  // ---------------------------------------------------------- the pane

  const title = make("h1", { id: "result-pane-title" }, "Result");
  const runLabel = make("span", { class: "run" });
  const summary = make("p", { id: "result-summary", class: "summary" });
  const facts = make("p", { id: "result-facts", class: "result-facts" });
  const zoomButtons = [
    ["fit", "Fit", "Fit the whole template in the view (0)"],
    ["1", "1:1", "One template pixel on one screen pixel (1)"],
    ["2", "2×"],
    ["4", "4×"],
    ["8", "8×"],
  ].map(([zoom, text, tip]) =>
    make("button", { type: "button", title: tip || text + " zoom", "aria-pressed": "false", dataset: { zoom } }, text)
  );
  const zoomShown = make("span", { class: "zoom-level", "aria-live": "polite" });
  const download = make("a", { class: "download", href: "#" }, "Download");
  const toolbar = make("div", { class: "zoom", role: "group", "aria-label": "Zoom" }, ...zoomButtons, zoomShown, download);
  const image = make("img", { id: "image", alt: "The saved template", draggable: false });
  const stage = make("div", {
    id: "stage",
    class: "stage",
    tabIndex: 0,
    role: "img",
    "aria-label": "The saved template: + and - zoom, 0 fits, arrows move",
  }, image);
  const note = make("p", { id: "image-note", class: "note", hidden: true });
  const viewer = make("div", { id: "viewer", class: "viewer", hidden: true }, toolbar, stage, note);
  const messages = make("ul", { id: "messages", class: "messages", "aria-label": "Messages" });
  pane.replaceChildren(
    make("header", { class: "pane-title" }, title, runLabel),
    make("div", { class: "pane-body" }, summary, facts, viewer, messages)
  );
  pane.setAttribute("aria-labelledby", title.id);
  pane.removeAttribute("aria-label");

  // The progress strip lies over whatever window is shown, the scene window
  // included, while the host reads, draws or saves.
  const progressText = make("span", { class: "progress-text" });
  const progressBar = make("div", { class: "progress-bar" });
  const progressTrack = make("div", {
    class: "progress-track",
    role: "progressbar",
    "aria-label": "Progress",
    "aria-valuemin": "0",
    "aria-valuemax": "100",
  }, progressBar);
  const progress = make("div", { id: "progress", class: "progress", hidden: true }, progressText, progressTrack);
  document.body.append(progress);

  // ---------------------------------------------------------- zoom and pan

  // The view: the template's scale (screen pixels per template pixel) and
  // where its top-left corner lies in the stage. "fit" follows the stage's
  // size until the person zooms or pans.
  const view = { mode: "fit", scale: 1, x: 0, y: 0 };
  const maxScale = 32;
  const wheelStep = Math.SQRT2; // 1, 1.41, 2, 2.83, 4, ... : 2x, 4x, 8x are steps

  const natural = () => ({ w: image.naturalWidth, h: image.naturalHeight });
  const ready = () => !image.hidden && image.naturalWidth > 0;

  function fitScale() {
    const { w, h } = natural();
    const scale = Math.min(stage.clientWidth / w, stage.clientHeight / h);
    // A template smaller than the stage is enlarged by whole pixels.
    return scale >= 1 ? Math.floor(scale) : scale;
  }
  const minScale = () => Math.min(1, fitScale());

  // Keeps some of the template in the stage whichever way it was moved.
  function clampOffset() {
    const { w, h } = natural();
    const clampAxis = (offset, size, room) => {
      const slack = room / 2;
      const low = Math.min(0, room - size) - slack;
      const high = Math.max(0, room - size) + slack;
      return Math.min(high, Math.max(low, offset));
    };
    view.x = clampAxis(view.x, w * view.scale, stage.clientWidth);
    view.y = clampAxis(view.y, h * view.scale, stage.clientHeight);
  }

  function draw() {
    if (!ready()) return;
    const { w, h } = natural();
    if (view.mode === "fit") {
      view.scale = fitScale();
      view.x = (stage.clientWidth - w * view.scale) / 2;
      view.y = (stage.clientHeight - h * view.scale) / 2;
    } else {
      clampOffset();
    }
    image.style.width = w * view.scale + "px";
    image.style.height = h * view.scale + "px";
    image.style.left = view.x + "px";
    image.style.top = view.y + "px";
    const pressed = view.mode === "fit" ? "fit" : String(view.scale);
    for (const b of zoomButtons) b.setAttribute("aria-pressed", String(b.dataset.zoom === pressed));
    zoomShown.textContent = Math.round(view.scale * 1000) / 10 + "%";
  }

  // Zooms to a scale keeping the template's point under (px, py), a point
  // of the stage, where it is.
  function zoomAt(scale, px, py) {
    if (!ready()) return;
    const next = Math.min(maxScale, Math.max(minScale(), scale));
    const u = (px - view.x) / view.scale;
    const v = (py - view.y) / view.scale;
    view.mode = "free";
    view.scale = next;
    view.x = px - u * next;
    view.y = py - v * next;
    draw();
  }
  const zoomCentred = (scale) => zoomAt(scale, stage.clientWidth / 2, stage.clientHeight / 2);

  // The next wheel step above or below the scale: the powers of the step.
  function stepFrom(scale, up) {
    const at = Math.log(scale) / Math.log(wheelStep);
    const n = up ? Math.floor(at + 1e-6) + 1 : Math.ceil(at - 1e-6) - 1;
    return wheelStep ** n;
  }

  function fit() {
    view.mode = "fit";
    draw();
  }

  function setZoom(zoom) {
    if (zoom === "fit") fit();
    else zoomCentred(Number(zoom));
  }

  function panBy(dx, dy) {
    if (!ready()) return;
    view.mode = "free";
    view.x += dx;
    view.y += dy;
    draw();
  }

  for (const b of zoomButtons) b.addEventListener("click", () => setZoom(b.dataset.zoom));

  // A mouse wheel's notch is one step; a touchpad's many small deltas add
  // up to one.
  let wheelTravel = 0;
  let wheelAt = 0;
  stage.addEventListener(
    "wheel",
    (e) => {
      if (!ready() || !e.deltaY) return;
      e.preventDefault();
      const pixels = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? stage.clientHeight : 1);
      if (e.timeStamp - wheelAt > 300 || Math.sign(pixels) !== Math.sign(wheelTravel)) wheelTravel = 0;
      wheelAt = e.timeStamp;
      wheelTravel += pixels;
      if (Math.abs(wheelTravel) < 50) return;
      wheelTravel = 0;
      const box = stage.getBoundingClientRect();
      const x = e.clientX - box.left - stage.clientLeft;
      const y = e.clientY - box.top - stage.clientTop;
      zoomAt(stepFrom(view.scale, pixels < 0), x, y);
    },
    { passive: false }
  );

  let drag = null;
  stage.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || !ready()) return;
    drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
    stage.setPointerCapture(e.pointerId);
    stage.classList.add("dragging");
  });
  stage.addEventListener("pointermove", (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    panBy(e.clientX - drag.x, e.clientY - drag.y);
    drag.x = e.clientX;
    drag.y = e.clientY;
  });
  const endDrag = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    drag = null;
    stage.classList.remove("dragging");
  };
  stage.addEventListener("pointerup", endDrag);
  stage.addEventListener("pointercancel", endDrag);

  stage.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || !ready()) return;
    const stepX = Math.max(16, stage.clientWidth / 10);
    const stepY = Math.max(16, stage.clientHeight / 10);
    const keys = {
      "+": () => zoomCentred(stepFrom(view.scale, true)),
      "=": () => zoomCentred(stepFrom(view.scale, true)),
      "-": () => zoomCentred(stepFrom(view.scale, false)),
      0: fit,
      1: () => zoomCentred(1),
      ArrowLeft: () => panBy(stepX, 0),
      ArrowRight: () => panBy(-stepX, 0),
      ArrowUp: () => panBy(0, stepY),
      ArrowDown: () => panBy(0, -stepY),
    };
    const act = keys[e.key];
    if (!act) return;
    e.preventDefault();
    e.stopPropagation();
    act();
  });

  new ResizeObserver(() => draw()).observe(stage);

  // ---------------------------------------------------------- the result

  function formatBytes(n) {
    if (typeof n !== "number" || n < 0) return "";
    if (n < 1024) return n + " bytes";
    const short = n < 1024 * 1024 ? (n / 1024).toFixed(1) + " KiB" : (n / 1024 / 1024).toFixed(2) + " MiB";
    return `${short} (${n.toLocaleString("en")} bytes)`;
  }

  function sizeText(w, h) {
    return w > 0 && h > 0 ? `${w} × ${h} pixels` : "";
  }

  function drawSummary(result, last) {
    summary.replaceChildren();
    if (last) {
      const path = make("bdi", { id: "result-path", class: "path", title: last.path }, last.path);
      summary.append(make("span", { class: "ok" }, "Saved "), path);
      return;
    }
    const cancelled = result.status === 3;
    summary.append(
      make("span", { class: cancelled ? "" : "bad" },
        cancelled ? "Nothing was saved." : `The run ended with exit status ${result.status}; nothing was saved.`)
    );
  }

  function drawFacts(result, last) {
    const parts = [];
    if (last) {
      parts.push(make("span", { id: "image-size" }, sizeText(last.width, last.height)));
      const bytes = formatBytes(last.bytes);
      if (bytes) parts.push(make("span", { id: "result-bytes" }, bytes));
    }
    if (typeof result.seconds === "number")
      parts.push(make("span", { id: "result-seconds" }, `${result.seconds.toFixed(2)} s`));
    parts.push(make("span", { id: "result-status" }, `status ${result.status}`));
    facts.replaceChildren(...parts.flatMap((p, i) => (i ? [make("span", { class: "sep", "aria-hidden": "true" }, " · "), p] : [p])));
  }

  let shown = ""; // the address of the image in the stage

  // A template the browser cannot show (TIFF) has no stage to zoom.
  function showStage(on) {
    stage.hidden = !on;
    for (const b of zoomButtons) b.disabled = !on;
  }

  function drawImage(last) {
    viewer.hidden = !last;
    download.hidden = !last;
    if (!last) {
      shown = "";
      image.removeAttribute("src");
      return;
    }
    download.href = last.download || last.url + "?download=1";
    download.setAttribute("download", last.path.split("/").pop());
    if (shown === last.url) return;
    // Every new result opens at Fit.
    shown = last.url;
    view.mode = "fit";
    note.hidden = true;
    image.hidden = false;
    showStage(true);
    image.onload = () => {
      const size = document.getElementById("image-size");
      if (size && !size.textContent) size.textContent = sizeText(image.naturalWidth, image.naturalHeight);
      draw();
    };
    image.onerror = () => {
      image.hidden = true;
      showStage(false);
      note.hidden = false;
      note.textContent =
        last.type === "image/tiff"
          ? "This browser cannot show TIFF images; the file is saved as shown above."
          : "The image could not be shown.";
    };
    image.src = last.url;
  }

  // A message's kind is its first word where it has one; the module's own
  // lines carry none and are told apart by what they say.
  const kinds = { info: "Info", warning: "Warning", error: "Error" };
  function kindOf(text) {
    const m = /^(info|warning|error): /.exec(text);
    if (m) return { kind: m[1], text: text.slice(m[0].length) };
    if (/^the |could not|cannot/i.test(text)) return { kind: "error", text };
    return { kind: "info", text };
  }

  function drawMessages(list) {
    messages.replaceChildren(
      ...list.map((m) => {
        const { kind, text } = kindOf(m);
        const li = make("li", { class: kind }, make("span", { class: "kind" }, kinds[kind] + ":"), " ", make("bdi", {}, text));
        if (kind === "error") li.setAttribute("role", "alert");
        return li;
      })
    );
  }

  const stages = { reading: "Reading the model…", drawing: "Drawing…", saving: "Saving…" };
  function drawProgress(p) {
    progress.hidden = !p;
    if (!p) return;
    const words = stages[p.stage] || "Working…";
    if (typeof p.fraction === "number") {
      const percent = Math.round(Math.min(1, Math.max(0, p.fraction)) * 100);
      progressTrack.setAttribute("aria-valuenow", String(percent));
      progressTrack.setAttribute("aria-valuetext", `${words} ${percent}%`);
      progressTrack.classList.remove("indeterminate");
      progressBar.style.width = percent + "%";
      progressText.textContent = `${words} ${percent}%`;
    } else {
      progressTrack.removeAttribute("aria-valuenow");
      progressTrack.setAttribute("aria-valuetext", words);
      progressTrack.classList.add("indeterminate");
      progressBar.style.width = "";
      progressText.textContent = words;
    }
  }

  const drawn = { result: "", messages: "" };
  plisk.onState((s) => {
    drawProgress(s.phase === "ended" ? null : s.progress);
    // The pane holds the last run's result and the messages of the scene
    // window (a model that failed to open) when there is no result.
    const result = s.result;
    const said = s.messages || [];
    const idle = s.phase === "scene" || s.phase === "result";
    pane.hidden = s.phase === "ended" || !(result || (idle && said.length));
    if (pane.hidden) return;
    const saved = (result && result.saved) || [];
    const last = saved.length ? saved[saved.length - 1] : null;
    runLabel.textContent = result && s.run > 0 ? "run " + s.run : "";
    title.textContent = result ? "Result" : "Messages";
    // Drawn again only when they change: a selected path stays selected,
    // and an alert is announced once, while progress documents stream in.
    const resultKey = JSON.stringify(result);
    if (resultKey !== drawn.result) {
      drawn.result = resultKey;
      summary.hidden = facts.hidden = !result;
      if (result) {
        drawSummary(result, last);
        drawFacts(result, last);
      }
      drawImage(last);
      requestAnimationFrame(draw);
    }
    const messagesKey = JSON.stringify(said);
    if (messagesKey !== drawn.messages) {
      drawn.messages = messagesKey;
      drawMessages(said);
    }
  });
})();
