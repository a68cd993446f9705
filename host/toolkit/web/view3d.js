// The 3D view: the first selected object of the scene, as the host sends it
// from /scene/mesh, textured with the last template the run saved (PNG or
// JPEG) or else with the layer's own image, mapped by the mesh's UVs. The
// person turns it with the mouse (drag orbits, the wheel zooms) and, with the
// canvas focused, the keyboard (arrows orbit, + and - zoom, 0 resets). A
// frame is drawn only when something changed: no loop runs while it rests.
"use strict";

(() => {
  const pane = document.getElementById("view3d-pane");
  if (!pane || !window.plisk) return;

  const MAGIC = 0x504c4d31; // "PLM1"
  const HEADER = 16;
  const STEP = Math.PI / 12; // one arrow key: 15 degrees
  const ZOOM = 1.25; // one + or - key
  const TEXTURE_SIZE = 2048; // the layer's image when no template was saved

  // ---------------------------------------------------------------- the DOM

  const title = document.createElement("h2");
  title.className = "view3d-title";
  title.id = "view3d-title";
  title.textContent = "3D view";
  const caption = document.createElement("span");
  caption.className = "view3d-caption";
  title.append(" ", caption);

  const stage = document.createElement("div");
  stage.className = "view3d-stage";
  const canvas = document.createElement("canvas");
  canvas.className = "view3d-canvas";
  canvas.tabIndex = 0;
  canvas.setAttribute("role", "img");
  canvas.setAttribute(
    "aria-label",
    "The object in 3D. Drag or use the arrow keys to turn it, the wheel or + and - to zoom, 0 to reset."
  );
  const message = document.createElement("p");
  message.className = "view3d-message";
  message.setAttribute("role", "status");
  message.hidden = true;
  stage.append(canvas, message);

  const note = document.createElement("p");
  note.className = "view3d-note";
  note.hidden = true;

  pane.replaceChildren(title, stage, note);

  function say(text) {
    message.textContent = text;
    message.hidden = !text;
  }

  // ---------------------------------------------------------------- WebGL

  let renderer = null;
  let problem = "";
  if (typeof THREE === "undefined") {
    problem = "The 3D view needs Debian's libjs-three";
  } else {
    try {
      renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    } catch (e) {
      problem = "The 3D view needs WebGL, which this browser does not offer or has turned off.";
    }
  }
  if (!renderer) {
    canvas.hidden = true;
    say(problem);
    pane.dataset.state = "unavailable";
  }

  const scene = renderer ? new THREE.Scene() : null;
  const camera = renderer ? new THREE.PerspectiveCamera(40, 1, 0.01, 100) : null;
  let material = null;
  let mesh = null;
  let texture = null;
  let textureUrl = ""; // where texture came from, "" for none
  let light = null;
  if (renderer) {
    scene.background = new THREE.Color(0x3a3f47);
    // Faces turned to the viewer show the texture's own colours: the ambient
    // and the light from the camera add up to one there.
    scene.add(new THREE.AmbientLight(0xffffff, 0.6));
    light = new THREE.DirectionalLight(0xffffff, 0.4);
    camera.add(light);
    scene.add(camera);
    scene.add(light.target);
    // Each polygon lit by its own plane, as the template draws polygons.
    material = new THREE.MeshPhongMaterial({
      color: 0xffffff,
      specular: 0x000000,
      shininess: 0,
      flatShading: true,
      side: THREE.DoubleSide,
    });
    canvas.addEventListener("webglcontextlost", (e) => {
      e.preventDefault();
      say("The 3D view lost its WebGL context; it comes back when the browser gives it again.");
    });
    canvas.addEventListener("webglcontextrestored", () => {
      say("");
      redraw();
    });
  }

  // ---------------------------------------------------------------- the camera

  // The object's bounding sphere and the orbit around its centre.
  const orbit = { theta: 0, phi: 0, distance: 1 };
  let bounds = { center: [0, 0, 0], radius: 1 };
  function resetOrbit() {
    orbit.theta = Math.PI / 5;
    orbit.phi = Math.PI / 7;
    orbit.distance = 1;
  }
  resetOrbit();

  function placeCamera() {
    // The distance at which the bounding sphere fits the narrower of the
    // view's two angles.
    const half = Math.tan(((camera.fov / 2) * Math.PI) / 180);
    const fit = bounds.radius / Math.sin(Math.atan(half * Math.min(1, camera.aspect)));
    const r = fit * orbit.distance;
    const [cx, cy, cz] = bounds.center;
    const cosPhi = Math.cos(orbit.phi);
    camera.position.set(
      cx + r * cosPhi * Math.sin(orbit.theta),
      cy + r * Math.sin(orbit.phi),
      cz + r * cosPhi * Math.cos(orbit.theta)
    );
    camera.near = Math.max(r - bounds.radius * 1.01, r / 1000);
    camera.far = r + bounds.radius * 1.01;
    camera.lookAt(cx, cy, cz);
    camera.updateProjectionMatrix();
    light.target.position.set(cx, cy, cz);
  }

  const LIMIT = Math.PI / 2 - 0.01;
  function turn(dTheta, dPhi) {
    orbit.theta -= dTheta;
    orbit.phi = Math.max(-LIMIT, Math.min(LIMIT, orbit.phi + dPhi));
    redraw();
  }
  function zoomBy(factor) {
    orbit.distance = Math.max(0.05, Math.min(20, orbit.distance * factor));
    redraw();
  }

  // ---------------------------------------------------------------- drawing

  let pending = false;
  let frames = 0;
  function redraw() {
    if (!renderer || pending) return;
    pending = true;
    requestAnimationFrame(draw);
  }
  function draw() {
    pending = false;
    if (pane.hidden) return;
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    if (width < 1 || height < 1) return;
    const size = renderer.getSize(new THREE.Vector2());
    if (size.x !== width || size.y !== height) renderer.setSize(width, height, false);
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    camera.aspect = width / height;
    placeCamera();
    renderer.render(scene, camera);
    if (mesh && mesh.visible) {
      frames += 1;
      canvas.dataset.frames = String(frames);
      canvas.dataset.frameTexture = textureUrl;
      if (frames === 1) performance.mark("view3d-first-frame");
    }
  }
  if (renderer && typeof ResizeObserver === "function") new ResizeObserver(redraw).observe(stage);

  // ---------------------------------------------------------------- the mouse and keys

  let drag = null;
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY, id: e.pointerId };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const scale = (2 * Math.PI) / Math.max(200, stage.clientWidth);
    turn((e.clientX - drag.x) * scale, (e.clientY - drag.y) * scale);
    drag.x = e.clientX;
    drag.y = e.clientY;
  });
  const release = (e) => {
    if (drag && e.pointerId === drag.id) drag = null;
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const lines = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaMode === 2 ? e.deltaY * 400 : e.deltaY;
      zoomBy(Math.exp(Math.max(-200, Math.min(200, lines)) * 0.002));
    },
    { passive: false }
  );
  canvas.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const keys = {
      ArrowLeft: () => turn(-STEP, 0),
      ArrowRight: () => turn(STEP, 0),
      ArrowUp: () => turn(0, STEP),
      ArrowDown: () => turn(0, -STEP),
      "+": () => zoomBy(1 / ZOOM),
      "=": () => zoomBy(1 / ZOOM),
      "-": () => zoomBy(ZOOM),
      _: () => zoomBy(ZOOM),
      0: () => {
        resetOrbit();
        redraw();
      },
    };
    const act = keys[e.key];
    if (!act) return;
    e.preventDefault();
    act();
  });

  // ---------------------------------------------------------------- the mesh

  // The PLM1 body: header, positions, UVs, indices.
  function parseMesh(buffer) {
    if (buffer.byteLength < HEADER) throw new Error("the mesh is shorter than its header");
    const head = new DataView(buffer, 0, HEADER);
    if (head.getUint32(0, true) !== MAGIC) throw new Error("the mesh is not in the host's format");
    const vertices = head.getUint32(4, true);
    const triangles = head.getUint32(8, true);
    const flags = head.getUint32(12, true);
    const need = HEADER + vertices * 20 + triangles * 12;
    if (buffer.byteLength !== need) throw new Error(`the mesh has ${buffer.byteLength} bytes where ${need} were expected`);
    const position = new Float32Array(buffer, HEADER, vertices * 3);
    const uv = new Float32Array(buffer, HEADER + vertices * 12, vertices * 2);
    const index = new Uint32Array(buffer, HEADER + vertices * 20, triangles * 3);
    for (let i = 0; i < index.length; i++)
      if (index[i] >= vertices) throw new Error("the mesh names a vertex it does not have");
    return { vertices, triangles, decimated: (flags & 1) !== 0, position, uv, index };
  }

  function showMesh(data) {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(data.position, 3));
    geometry.setAttribute("uv", new THREE.BufferAttribute(data.uv, 2));
    geometry.setIndex(new THREE.BufferAttribute(data.index, 1));
    geometry.computeBoundingSphere();
    if (mesh) {
      scene.remove(mesh);
      mesh.geometry.dispose();
    }
    mesh = new THREE.Mesh(geometry, material);
    scene.add(mesh);
    const sphere = geometry.boundingSphere;
    const radius = sphere && sphere.radius > 0 && isFinite(sphere.radius) ? sphere.radius : 1;
    bounds = { center: sphere ? [sphere.center.x, sphere.center.y, sphere.center.z] : [0, 0, 0], radius };
    frames = 0;
    delete canvas.dataset.frames;
  }

  function clearMesh() {
    if (mesh) {
      scene.remove(mesh);
      mesh.geometry.dispose();
      mesh = null;
    }
  }

  function setTexture(t, url) {
    if (texture) texture.dispose();
    texture = t;
    textureUrl = t ? url : "";
    material.map = t;
    material.needsUpdate = true;
    redraw();
  }

  // The image at url as a texture, or null when it cannot be had.
  function loadTexture(url) {
    return new Promise((resolve) => {
      const img = new Image();
      img.onload = () => {
        const t = new THREE.Texture(img);
        t.anisotropy = renderer.capabilities.getMaxAnisotropy();
        t.wrapS = t.wrapT = THREE.RepeatWrapping;
        t.needsUpdate = true;
        resolve(t);
      };
      img.onerror = () => resolve(null);
      img.src = url;
    });
  }

  // ---------------------------------------------------------------- the state

  // What the view shows: the first selected object (the first object when
  // none is), the layer the run drew when it drew that object, else the
  // object's first drawable layer.
  function wanted(s) {
    const sc = s.scene;
    if (!sc || !sc.listing || !sc.listing.objects || !sc.listing.objects.length) return null;
    const objects = sc.listing.objects;
    let index = objects.findIndex((o) => o.selected);
    if (index < 0) index = 0;
    const object = objects[index];
    const result = s.result;
    const rows = object.rows || [];
    let layer = "";
    if (result && result.object === object.name && result.layer) layer = result.layer;
    else {
      const row = rows.find((r) => r.kind === "layer" && r.canBeDrawn) || rows.find((r) => r.kind === "layer");
      if (row) layer = row.path;
    }
    const query = "object=" + index + (layer ? "&layer=" + encodeURIComponent(layer) : "");
    const polygons = (object.surfaces || []).reduce((n, surface) => n + (surface.polygons || 0), 0);

    let image = "";
    const saved = (result && result.saved) || [];
    const last = saved[saved.length - 1];
    const drewThis = result && (!result.object || result.object === object.name);
    if (last && drewThis && /^image\/(png|jpeg)$/.test(last.type)) image = last.url;
    else if (layer) image = "/scene/thumbnail?" + query + "&size=" + TEXTURE_SIZE;
    return {
      mesh: sc.revision + "|" + query,
      query,
      image,
      name: object.name,
      polygons,
      template: image !== "" && !image.startsWith("/scene/"),
    };
  }

  let shownMesh = "";
  let shownImage = "";
  let meshTicket = 0;
  let imageTicket = 0;

  async function fetchMesh(want) {
    const ticket = ++meshTicket;
    pane.dataset.state = "loading";
    say("Loading " + want.name + "…");
    try {
      const response = await fetch("/scene/mesh?" + want.query);
      if (!response.ok) {
        const reply = await response.json().catch(() => ({}));
        throw new Error(reply.error || response.status + " " + response.statusText);
      }
      const data = parseMesh(await response.arrayBuffer());
      if (ticket !== meshTicket) return;
      showMesh(data);
      note.hidden = !data.decimated;
      note.textContent = data.decimated
        ? `Decimated for display: ${data.triangles.toLocaleString("en")} triangles shown` +
          (want.polygons ? ` of the object's ${want.polygons.toLocaleString("en")} polygons` : "") +
          "; the template is drawn from the whole mesh."
        : "";
      say(data.triangles ? "" : want.name + " has no triangles to show.");
      resetOrbit();
      pane.dataset.state = "shown";
      redraw();
    } catch (e) {
      if (ticket !== meshTicket) return;
      clearMesh();
      note.hidden = true;
      shownMesh = "";
      pane.dataset.state = "error";
      say("The 3D view could not load " + want.name + ": " + e.message);
      redraw();
    }
  }

  async function fetchImage(url) {
    const ticket = ++imageTicket;
    const t = url ? await loadTexture(url) : null;
    if (ticket !== imageTicket) {
      if (t) t.dispose();
      return;
    }
    setTexture(t, url);
  }

  // Most state documents change nothing the view shows (a panel edit, a
  // progress step): those draw no frame.
  window.plisk.onState((s) => {
    const want = s.phase === "ended" ? null : wanted(s);
    const shown = !pane.hidden;
    pane.hidden = !want;
    if (!want) return;
    const text = want.name + (want.template ? ", with the saved template" : "");
    if (caption.textContent !== text) caption.textContent = text;
    if (!renderer) return;
    if (want.mesh !== shownMesh) {
      shownMesh = want.mesh;
      fetchMesh(want);
    }
    if (want.image !== shownImage) {
      shownImage = want.image;
      fetchImage(want.image);
    }
    if (!shown) redraw();
  });
})();
