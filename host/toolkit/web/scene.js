// The scene window: the scene's file, its objects (the selection the module
// runs on), each object's surfaces and layers with the details of the one in
// focus, the options that reach whole models, opening another model, and the
// default action, Run Plisk. The host's state document is the truth: every
// change is sent as an action and drawn again from the document it pushes.
"use strict";

// A block of its own: the page's scripts share one global scope.
{
  const plisk = window.plisk;
  const root = document.getElementById("scene-window");

  const modelFormats = /\.(obj|gltf|glb|fbx|dae|ply|3ds|json)$/i;
  const projectionKinds = ["Planar", "Cylindrical", "Spherical", "Cubic"];
  const jsonRefusal = "a JSON scene names its own layers: projection layers are for model files";

  // ------------------------------------------------------------ building

  function el(tag, props = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (k === "class") e.className = v;
      else if (k === "text") e.textContent = v;
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else if (v === true) e.setAttribute(k, "");
      else if (v !== false && v !== null && v !== undefined) e.setAttribute(k, v);
    }
    e.append(...children);
    return e;
  }

  const title = el("h1", { id: "scene-title" });
  const filePath = el("bdi", { class: "scene-path", id: "scene-path" });
  const objects = el("ul", { class: "scene-list", role: "listbox", "aria-multiselectable": "true", "aria-labelledby": "objects-label", id: "scene-objects" });
  const layers = el("ul", { class: "scene-list layers", role: "listbox", "aria-labelledby": "layers-label", id: "scene-layers" });
  const noRows = el("p", { class: "scene-note", hidden: true });
  const details = el("div", { class: "layer-body" });
  const runButton = el("button", { type: "button", id: "run-plisk", class: "default", text: "Run Plisk" });
  const quitButton = el("button", { type: "button", id: "quit", text: "Quit" });
  const reloadButton = el("button", { type: "button", id: "reload", text: "Reload and run again" });
  const changed = el("div", { class: "changed", role: "status", id: "changed", hidden: true },
    el("span", { text: "The scene file changed on disk." }), reloadButton);
  const openButton = el("button", { type: "button", id: "open-model", "aria-haspopup": "dialog", "aria-expanded": "false", text: "Open model" });
  const fileInput = el("input", { type: "file", multiple: true, hidden: true, id: "upload-input" });
  const uploadButton = el("button", { type: "button", id: "upload-files", "aria-describedby": "drop-hint", text: "Upload model files…" });
  const uploadStatus = el("span", { class: "upload-status", role: "status", id: "upload-status" });
  const uploadError = el("p", { class: "scene-error", role: "alert", id: "scene-error", hidden: true });
  const options = {
    allObjects: checkbox("--all-objects", "All objects on this texture"),
    allSurfaces: checkbox("--all-surfaces", "All surfaces"),
    udim: checkbox("--udim", "UDIM tiles"),
  };
  const projections = projectionControl();

  root.append(
    el("header", { class: "titlebar" }, title, filePath),
    el(
      "div",
      { class: "scene-body" },
      el(
        "div",
        { class: "scene-side" },
        el("div", { class: "scene-heading", id: "objects-label", text: "Objects" }),
        objects,
        el("div", { class: "scene-heading", id: "layers-label", text: "Surfaces and layers" }),
        layers,
        noRows
      ),
      el("section", { class: "layer-details", role: "region", "aria-labelledby": "details-label" },
        el("h2", { class: "scene-heading", id: "details-label", text: "Layer details" }),
        details),
      el(
        "fieldset",
        { class: "whole-models" },
        el("legend", { text: "Whole models" }),
        options.allObjects.el,
        options.allSurfaces.el,
        options.udim.el,
        projections.el
      )
    ),
    uploadError,
    changed,
    el(
      "footer",
      { class: "buttons scene-buttons" },
      openButton,
      uploadButton,
      fileInput,
      el("span", { class: "drop-hint", id: "drop-hint", text: "or drop them on the page" }),
      uploadStatus,
      el("span", { class: "spacer" }),
      quitButton,
      runButton
    )
  );

  // ------------------------------------------------------------ state

  let shown = null; // the state document last drawn
  let revision = -1;
  let order = []; // the selection, first selected first
  let anchor = 0; // where Shift extends from
  let active = 0; // the object whose layers are listed
  let sending = 0; // selections on their way to the host
  const chosenLayer = new Map(); // object index -> path of the layer in focus

  const scene = () => (shown && shown.scene) || null;
  const inScene = () => shown && shown.phase === "scene";

  function showError(text) {
    uploadError.textContent = text;
    uploadError.hidden = !text;
  }

  // The page's send, with the host's refusal shown in the scene window.
  async function post(action, argument) {
    const ok = await plisk.send(action, argument);
    if (!ok) {
      const panelError = document.getElementById("panel-error");
      showError((panelError && panelError.textContent) || "tavo-host refused " + action);
    } else showError("");
    return ok;
  }

  // ------------------------------------------------------------ objects

  function setSelection(next, focusAt) {
    const changed = next.length !== order.length || next.some((i, at) => order[at] !== i);
    order = next;
    if (focusAt !== undefined) active = focusAt;
    drawObjects();
    drawLayers();
    if (!changed) return;
    sending += 1;
    post("select", order.join(",")).finally(() => (sending -= 1));
  }

  function range(from, to) {
    const out = [];
    const step = to >= from ? 1 : -1;
    for (let i = from; ; i += step) {
      out.push(i);
      if (i === to) break;
    }
    return out;
  }

  function extendTo(i) {
    setSelection(range(anchor, i), i);
  }

  function toggle(i) {
    anchor = i;
    if (order.includes(i)) {
      if (order.length === 1) return; // the module needs an object to run on
      setSelection(order.filter((j) => j !== i), i);
    } else setSelection([...order, i], i);
  }

  function selectOnly(i) {
    anchor = i;
    setSelection([i], i);
  }

  function focusObject(i) {
    const item = objects.querySelector(`[data-object="${i}"]`);
    if (!item) return;
    active = i;
    objects.querySelectorAll('[role="option"]').forEach((o) => (o.tabIndex = -1));
    item.tabIndex = 0;
    item.focus();
    drawLayers();
  }

  objects.addEventListener("click", (e) => {
    const item = e.target.closest('[role="option"]');
    if (!item || !inScene()) return;
    const i = Number(item.dataset.object);
    if (e.shiftKey) extendTo(i);
    else if (e.ctrlKey || e.metaKey) toggle(i);
    else selectOnly(i);
    focusObject(i);
  });

  objects.addEventListener("keydown", (e) => {
    const item = e.target.closest('[role="option"]');
    if (!item || !inScene()) return;
    const i = Number(item.dataset.object);
    const last = objects.children.length - 1;
    const to = { ArrowDown: Math.min(last, i + 1), ArrowUp: Math.max(0, i - 1), Home: 0, End: last }[e.key];
    const toggleKey = e.ctrlKey || e.metaKey;
    if (to !== undefined) {
      if (e.shiftKey) extendTo(to);
      focusObject(to);
    } else if (e.key === " " && toggleKey) toggle(i);
    else if (e.key === " ") selectOnly(i);
    else if (e.key.toLowerCase() === "a" && toggleKey) {
      anchor = 0;
      setSelection(range(0, last), i);
    } else return;
    e.preventDefault();
    e.stopPropagation();
  });

  function drawObjects() {
    const list = scene().listing.objects;
    if (objects.children.length !== list.length || objects.dataset.revision !== String(revision)) {
      objects.dataset.revision = String(revision);
      objects.replaceChildren(
        ...list.map((o, i) =>
          el(
            "li",
            { role: "option", "data-object": i, tabindex: "-1", class: "scene-item", title: o.name },
            el("bdi", { class: "name", text: o.name }),
            el("span", { class: "order", "aria-hidden": "true" })
          )
        )
      );
    }
    [...objects.children].forEach((item, i) => {
      const at = order.indexOf(i);
      item.setAttribute("aria-selected", String(at >= 0));
      item.querySelector(".order").textContent = order.length > 1 && at >= 0 ? String(at + 1) : "";
      if (document.activeElement !== item) item.tabIndex = i === active ? 0 : -1;
    });
  }

  // ------------------------------------------------------------ layers

  // The rows of one object, each layer with its surface and channel.
  function layerRows(object) {
    const out = [];
    let surface = null;
    let channel = null;
    for (const row of object.rows || []) {
      if (row.kind === "surface") surface = row;
      else if (row.kind === "channel") channel = row;
      else if (row.kind === "layer") out.push({ row, surface, channel });
    }
    return out;
  }

  function currentLayer() {
    const s = scene();
    const object = s && s.listing.objects[active];
    if (!object) return null;
    const rows = layerRows(object);
    const path = chosenLayer.get(active);
    return rows.find((r) => r.row.path === path) || rows.find((r) => r.row.canBeDrawn) || rows[0] || null;
  }

  layers.addEventListener("click", (e) => {
    const item = e.target.closest('[role="option"]');
    if (item) chooseLayer(item.dataset.path, true);
  });
  layers.addEventListener("focusin", (e) => {
    const item = e.target.closest('[role="option"]');
    if (item && chosenLayer.get(active) !== item.dataset.path) chooseLayer(item.dataset.path, false);
  });
  layers.addEventListener("keydown", (e) => {
    const items = [...layers.querySelectorAll('[role="option"]')];
    const at = items.indexOf(e.target.closest('[role="option"]'));
    if (at < 0) return;
    const to = { ArrowDown: Math.min(items.length - 1, at + 1), ArrowUp: Math.max(0, at - 1), Home: 0, End: items.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    chooseLayer(items[to].dataset.path, true);
  });

  function chooseLayer(path, focus) {
    chosenLayer.set(active, path);
    drawLayers();
    if (focus) {
      const item = [...layers.querySelectorAll('[role="option"]')].find((o) => o.dataset.path === path);
      if (item) item.focus();
    }
  }

  function drawLayers() {
    const s = scene();
    const object = s.listing.objects[active];
    const rows = object ? layerRows(object) : [];
    const current = currentLayer();
    const key = revision + "/" + active;
    if (layers.dataset.key !== key) {
      layers.dataset.key = key;
      const groups = [];
      let group = null;
      for (const r of rows) {
        const heading = r.surface.text + " · " + r.channel.text;
        if (!group || group.heading !== heading) {
          const id = "layers-group-" + groups.length;
          group = {
            heading,
            el: el("li", { role: "presentation", class: "layer-group" }, el("div", { class: "group-label", id, text: heading })),
            list: el("ul", { role: "group", "aria-labelledby": id }),
          };
          group.el.append(group.list);
          groups.push(group);
        }
        group.list.append(
          el(
            "li",
            { role: "option", tabindex: "-1", class: "scene-item" + (r.row.canBeDrawn ? "" : " cannot"), "data-path": r.row.path, title: r.row.path },
            el("bdi", { class: "name", text: r.row.text })
          )
        );
      }
      layers.replaceChildren(...groups.map((g) => g.el));
    }
    const reason = object && !rows.length ? object.noRowsReason || "This object has no texture layers." : "";
    noRows.textContent = reason;
    noRows.hidden = !reason;
    layers.hidden = !rows.length;
    layers.querySelectorAll('[role="option"]').forEach((o) => {
      const on = current && o.dataset.path === current.row.path;
      o.setAttribute("aria-selected", String(Boolean(on)));
      o.tabIndex = on ? 0 : -1;
    });
    drawDetails(object, current);
  }

  // ------------------------------------------------------------ details

  // A path's text with a place to break the line after each "/", so that a
  // long one wraps between its folders rather than inside a name.
  function atSlashes(text) {
    const parts = text.split("/");
    return parts.flatMap((part, i) => (i < parts.length - 1 ? [part + "/", document.createElement("wbr")] : [part]));
  }

  let detailsKey = "";
  function drawDetails(object, current) {
    const key = revision + "/" + active + "/" + (current ? current.row.path : "");
    if (key === detailsKey) return;
    detailsKey = key;
    if (!current) {
      details.replaceChildren(el("p", { class: "scene-note", text: object ? "No layer to show." : "" }));
      return;
    }
    const { row, surface } = current;
    // The revision keeps an image of an earlier load of the scene from being reused.
    const query = `object=${active}&layer=${encodeURIComponent(row.path)}&revision=${revision}`;
    const image = row.image;
    const facts = [
      ["Layer", row.path],
      ["Image", image ? image.name : "none"],
      ["Image file", image ? image.file || "packed in the model" : "none"],
      ["Image size", image ? `${image.width} × ${image.height} pixels` : "none"],
      row.uvSet ? ["UV set", row.uvSet] : ["Projection", row.projection || "none"],
      ["Polygons", surface && surface.polygons !== undefined ? String(surface.polygons) : "unknown"],
      ["Polygons with UVs", row.polygonsWithUvs !== undefined ? String(row.polygonsWithUvs) : "unknown"],
      ["UDIM tiles", row.udimTiles && row.udimTiles.length ? row.udimTiles.join(", ") : "none"],
      ["Can be drawn", row.canBeDrawn ? "yes" : "no" + (row.reason ? ": " + row.reason : "")],
    ];
    const list = el("dl", { class: "facts" });
    for (const [name, value] of facts) list.append(el("dt", { text: name }), el("dd", {}, el("bdi", {}, ...atSlashes(value))));
    const thumb = image
      ? el("img", { class: "thumbnail", id: "layer-thumbnail", alt: "Image of " + row.text, src: `/scene/thumbnail?${query}&size=128` })
      : el("div", { class: "thumbnail none", id: "layer-thumbnail", text: "no image" });
    const preview = el("img", { id: "layer-preview", alt: "UV layout of " + row.text, src: `/scene/preview?${query}&size=512` });
    details.replaceChildren(
      el("div", { class: "layer-head" }, thumb, list),
      el("figure", { class: "preview" }, el("div", { class: "preview-box" }, preview),
        el("figcaption", { text: "Preview of the UV layout, not the template" }))
    );
  }

  // ------------------------------------------------------------ options

  function checkbox(action, label) {
    const input = el("input", { type: "checkbox" });
    input.addEventListener("change", () => post(action, input.checked ? "on" : "off"));
    return { el: el("label", { class: "check" }, input, " " + label), input };
  }

  function projectionControl() {
    const list = el("ul", { class: "projections", "aria-label": "Projection layers" });
    const kind = el("select", { "aria-label": "Projection" }, ...projectionKinds.map((k) => el("option", { value: k, text: k })));
    const axis = el(
      "select",
      { "aria-label": "Axis" },
      el("option", { value: "", text: "default axis" }),
      ...["x", "y", "z"].map((a) => el("option", { value: a, text: "axis " + a }))
    );
    const add = el("button", { type: "button", text: "Add" });
    const note = el("p", { class: "scene-note", id: "projection-note", hidden: true });
    const group = el(
      "div",
      { class: "projection-control", role: "group", "aria-labelledby": "projection-label", "aria-describedby": "projection-note" },
      el("span", { id: "projection-label", text: "Projection layers for a model without UVs:" }),
      list,
      kind,
      axis,
      add,
      note
    );
    const projectionArguments = () => (scene() ? scene().options.projections || [] : []);
    add.addEventListener("click", () => {
      const argument = kind.value + (axis.value ? ",axis=" + axis.value : "");
      post("--add-projection", [...projectionArguments(), argument].join(";"));
    });
    list.addEventListener("click", (e) => {
      const b = e.target.closest("button");
      if (!b) return;
      const at = Number(b.dataset.at);
      const remaining = projectionArguments().filter((_, i) => i !== at);
      post("--add-projection", remaining.join(";")).then(() => add.focus());
    });
    return {
      el: group,
      update(s) {
        const json = s.kind === "json";
        for (const c of [kind, axis, add]) c.disabled = json || !inScene();
        note.hidden = !json;
        note.textContent = json ? jsonRefusal.charAt(0).toUpperCase() + jsonRefusal.slice(1) + "." : "";
        const now = JSON.stringify(s.options.projections || []);
        if (list.dataset.projections === now) return;
        list.dataset.projections = now;
        list.replaceChildren(
          ...(s.options.projections || []).map((argument, i) =>
            el(
              "li",
              {},
              el("bdi", { text: argument }),
              el("button", { type: "button", class: "remove", "data-at": i, "aria-label": "Remove " + argument, text: "Remove" })
            )
          )
        );
      },
    };
  }

  // ------------------------------------------------------------ running

  // The layer the person focused, when the module can draw it: the run's
  // panel opens its tree on that row.
  function focusedPath() {
    const s = scene();
    const object = s && s.listing.objects[active];
    const path = chosenLayer.get(active);
    const found = object && layerRows(object).find((r) => r.row.path === path);
    return found && found.row.canBeDrawn ? path : undefined;
  }

  runButton.addEventListener("click", () => {
    if (inScene()) post("run", focusedPath());
  });
  quitButton.addEventListener("click", () => {
    if (inScene()) post("quit");
  });
  reloadButton.addEventListener("click", () => {
    if (inScene()) post("reload");
  });

  // Enter runs wherever no other control takes it.
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.defaultPrevented || e.isComposing || !inScene()) return;
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const t = e.target;
    if (t.closest && t.closest('button, a, select, textarea, input:not([type="checkbox"]), [role="dialog"], [contenteditable]')) return;
    if (t !== document.body && !root.contains(t)) return;
    e.preventDefault();
    runButton.click();
  });

  // ------------------------------------------------------------ opening

  const filter = el("input", {
    type: "text",
    role: "combobox",
    "aria-label": "Filter models",
    placeholder: "Filter",
    "aria-expanded": "true",
    "aria-controls": "model-list",
    "aria-autocomplete": "list",
    autocomplete: "off",
    spellcheck: "false",
  });
  const modelList = el("ul", { class: "scene-list models", role: "listbox", id: "model-list", "aria-label": "Models" });
  const modelsNote = el("p", { class: "scene-note", role: "status" });
  const chooser = el(
    "div",
    { class: "model-chooser", role: "dialog", "aria-labelledby": "chooser-title", id: "model-chooser", hidden: true },
    el("div", { class: "scene-heading", id: "chooser-title", text: "Open a model" }),
    filter,
    modelList,
    modelsNote
  );
  root.append(chooser);
  let models = [];
  let picked = 0;

  function formatBytes(n) {
    if (n < 1024) return n + " bytes";
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + " KiB";
    return (n / 1024 / 1024).toFixed(1) + " MiB";
  }

  function shownModels() {
    const words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    return models.filter((m) => words.every((w) => m.path.toLowerCase().includes(w)));
  }

  function drawModels() {
    const list = shownModels();
    picked = Math.max(0, Math.min(picked, list.length - 1));
    modelList.replaceChildren(
      ...list.map((m, i) =>
        el(
          "li",
          { role: "option", id: "model-" + i, class: "scene-item", "aria-selected": String(i === picked), "data-path": m.path },
          el("bdi", { class: "name", text: m.path }),
          el("span", { class: "size", text: formatBytes(m.bytes) })
        )
      )
    );
    if (list.length) filter.setAttribute("aria-activedescendant", "model-" + picked);
    else filter.removeAttribute("aria-activedescendant");
    const item = modelList.children[picked];
    if (item) item.scrollIntoView({ block: "nearest" });
    modelsNote.textContent = list.length ? `${list.length} of ${models.length} models` : models.length ? "No model matches." : "No model under this folder.";
  }

  async function openChooser() {
    const s = scene();
    if (!s || !s.root || !inScene()) return;
    chooser.hidden = false;
    openButton.setAttribute("aria-expanded", "true");
    document.getElementById("chooser-title").textContent = "Open a model from " + s.root;
    filter.value = "";
    models = [];
    picked = 0;
    modelsNote.textContent = "Reading the folder…";
    modelList.replaceChildren();
    filter.focus();
    try {
      const response = await fetch("/scene/models");
      const reply = await response.json();
      if (!response.ok) throw new Error(reply.error || response.statusText);
      models = reply.models || [];
      drawModels();
    } catch (e) {
      modelsNote.textContent = "The models cannot be listed: " + e.message;
    }
  }

  function closeChooser(refocus) {
    if (chooser.hidden) return;
    chooser.hidden = true;
    openButton.setAttribute("aria-expanded", "false");
    if (refocus) openButton.focus();
  }

  async function openModel(path) {
    closeChooser(false);
    runButton.focus();
    await post("open", path);
  }

  openButton.addEventListener("click", () => (chooser.hidden ? openChooser() : closeChooser(true)));
  filter.addEventListener("input", () => {
    picked = 0;
    drawModels();
  });
  chooser.addEventListener("keydown", (e) => {
    const list = shownModels();
    if (e.key === "Escape") closeChooser(true);
    else if (e.key === "ArrowDown") picked = Math.min(list.length - 1, picked + 1);
    else if (e.key === "ArrowUp") picked = Math.max(0, picked - 1);
    else if (e.key === "Enter" && list[picked]) openModel(list[picked].path);
    else return;
    e.preventDefault();
    e.stopPropagation();
    if (!chooser.hidden) drawModels();
  });
  modelList.addEventListener("click", (e) => {
    const item = e.target.closest('[role="option"]');
    if (item) openModel(item.dataset.path);
  });
  document.addEventListener("pointerdown", (e) => {
    if (!chooser.hidden && !chooser.contains(e.target) && e.target !== openButton) closeChooser(false);
  });

  // ------------------------------------------------------------ uploading

  // The textures and other files first, the model last: the model is opened
  // once everything it names is there.
  async function upload(files) {
    if (!files.length || !inScene()) return;
    showError("");
    const sorted = [...files].sort((a, b) => modelFormats.test(a.name) - modelFormats.test(b.name));
    let model = null;
    for (const [i, { name, file }] of sorted.entries()) {
      uploadStatus.textContent = `Uploading ${i + 1} of ${sorted.length}: ${name}`;
      let response;
      try {
        response = await fetch("/scene/upload?name=" + encodeURIComponent(name), {
          method: "POST",
          headers: { "Content-Type": "application/octet-stream" },
          body: file,
        });
      } catch (e) {
        uploadStatus.textContent = "";
        showError(`${name} could not be sent: ${e.message}`);
        return;
      }
      const reply = await response.json().catch(() => ({ error: response.statusText }));
      if (!response.ok) {
        uploadStatus.textContent = "";
        showError(`${name} was refused: ${reply.error || response.statusText}`);
        return;
      }
      if (reply.model) model = reply.model;
    }
    uploadStatus.textContent = model ? `Uploaded ${sorted.length} files; opening ${model}` : `Uploaded ${sorted.length} files`;
    if (!model) {
      showError("None of those files is a model the host reads (OBJ, glTF, GLB, FBX, Collada, PLY, 3DS).");
      return;
    }
    if (await post("open", model)) uploadStatus.textContent = "";
  }

  const named = (file, name) => ({ file, name: name || file.name });

  uploadButton.addEventListener("click", () => fileInput.click());
  fileInput.addEventListener("change", () => {
    upload([...fileInput.files].map((f) => named(f)));
    fileInput.value = "";
  });

  // A dropped folder gives its files and those of its folders one level
  // down, named relative to it.
  function readEntry(entry, prefix, depth) {
    return new Promise((resolve) => {
      if (entry.isFile) entry.file((f) => resolve([named(f, prefix + f.name)]), () => resolve([]));
      else if (depth > 1) resolve([]);
      else {
        entry.createReader().readEntries(async (entries) => {
          const inner = prefix + (depth === 0 ? "" : entry.name + "/");
          const all = await Promise.all(entries.map((e) => readEntry(e, inner, depth + 1)));
          resolve(all.flat());
        }, () => resolve([]));
      }
    });
  }

  const dragging = (e) => e.dataTransfer && [...e.dataTransfer.types].includes("Files");
  document.addEventListener("dragover", (e) => {
    if (!dragging(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = inScene() ? "copy" : "none";
    root.classList.toggle("dropping", inScene());
  });
  document.addEventListener("dragleave", (e) => {
    if (!e.relatedTarget) root.classList.remove("dropping");
  });
  document.addEventListener("drop", async (e) => {
    if (!dragging(e)) return;
    e.preventDefault();
    root.classList.remove("dropping");
    const items = [...e.dataTransfer.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry());
    const files = [...e.dataTransfer.files];
    let named_ = files.map((f) => named(f));
    if (items.some((i) => i && i.isDirectory)) named_ = (await Promise.all(items.filter(Boolean).map((i) => readEntry(i, "", i.isDirectory ? 0 : 1)))).flat();
    upload(named_);
  });

  // ------------------------------------------------------------ drawing

  // After a run, the focus follows the row it drew where the listing has it.
  let followedRun = 0;
  function follow(state) {
    const result = state.result;
    if (!result || state.run === followedRun || !result.layer) return;
    followedRun = state.run;
    const at = state.scene.listing.objects.findIndex(
      (o) => o.name === result.object && (o.rows || []).some((r) => r.kind === "layer" && r.path === result.layer)
    );
    if (at < 0) return;
    active = at;
    chosenLayer.set(at, result.layer);
  }

  function adopt(s) {
    // The listing flags the first selected object (or every one): the page's
    // order stands while the flags agree with it.
    const selected = s.listing.objects.flatMap((o, i) => (o.selected ? [i] : []));
    const agrees =
      selected.length > 0 &&
      selected.every((i) => order.includes(i)) &&
      (selected.length === order.length || (selected.length === 1 && selected[0] === order[0]));
    if (!agrees && !sending) {
      order = selected;
      anchor = order[0] || 0;
    }
    if (active >= s.listing.objects.length || s.revision !== revision) {
      if (s.revision !== revision && !order.includes(active)) active = order[0] || 0;
      if (active >= s.listing.objects.length) active = order[0] || 0;
    }
    if (anchor >= s.listing.objects.length) anchor = order[0] || 0;
  }

  plisk.onState((s) => {
    shown = s;
    const sc = s.scene;
    root.hidden = !sc;
    if (!sc) return;
    if (sc.revision !== revision) {
      chosenLayer.clear();
      if (revision >= 0) order = [];
    }
    adopt(sc);
    revision = sc.revision;
    if (s.phase === "scene") follow(s);
    title.textContent = sc.name;
    filePath.textContent = sc.file;
    filePath.title = sc.file;
    document.title = sc.name + " — Plisk — tavo-host";
    drawObjects();
    drawLayers();
    options.allObjects.input.checked = Boolean(sc.options.allObjects);
    options.allSurfaces.input.checked = Boolean(sc.options.allSurfaces);
    options.udim.input.checked = Boolean(sc.options.udim);
    for (const o of Object.values(options)) o.input.disabled = !inScene();
    projections.update(sc);
    openButton.hidden = !sc.root;
    if (!sc.root) closeChooser(false);
    const busy = !inScene();
    runButton.setAttribute("aria-disabled", String(busy));
    quitButton.setAttribute("aria-disabled", String(busy));
    changed.hidden = !s.sceneChanged;
    uploadButton.setAttribute("aria-disabled", String(busy));
    openButton.setAttribute("aria-disabled", String(busy));
    root.setAttribute("aria-busy", String(s.phase === "starting" || s.phase === "running"));
    if (busy) closeChooser(false);
  });
}
