(function () {
  "use strict";

  var refreshPortalButton = document.getElementById("refreshPortalButton");
  var switchPortalButton = document.getElementById("switchPortalButton");
  var fullscreenButton = document.getElementById("fullscreenButton");
  var activePortalLabel = document.getElementById("activePortalLabel");
  var portalLoadStatus = document.getElementById("portalLoadStatus");
  var portalStage = document.getElementById("portalStage");
  var hudTrigger = document.getElementById("hudTrigger");
  var shellApi = window.hostBridge;
  var shellFullscreenListeners = [];

  // The names are the host's display names, filled in when the assets are embedded.
  var previewSites = [
    { label: "orvex", name: "@PARLOUR_SITE1_NAME@" },
    { label: "kelo", name: "@PARLOUR_SITE0_NAME@" }
  ];

  var FULLSCREEN_TEXT = "// full screen ::";
  var EXIT_FULLSCREEN_TEXT = "// exit full screen ::";
  var HUD_MS = 3500;
  var HUD_ZONE_PX = 140;
  var PLACE_AFTER_INTRO_MS = 900;
  var POLL_MS = 1000;

  function valueText(value) {
    try {
      return String(value);
    } catch (_) {
      return Object.prototype.toString.call(value);
    }
  }

  // Host commands reject with bare strings; thrown errors carry a message.
  function failureText(failure) {
    if (failure !== null && failure !== undefined &&
        failure.message !== null && failure.message !== undefined) {
      return valueText(failure.message);
    }
    return valueText(failure);
  }

  // Runs fn and hands back its answer as a promise; a synchronous throw becomes a rejection.
  function attempt(fn) {
    return new Promise(function (resolve) {
      resolve(fn());
    });
  }

  function displayPortalStatus(status) {
    if (!portalLoadStatus || status === null || status === undefined) return;
    // Text only: the message can carry an address reported by the remote page.
    // The same text each second is left alone: setting it anew lays the
    // panel out again, and the engine repaints all of the panel.
    var text = status.message === null || status.message === undefined ? "" : String(status.message);
    if (portalLoadStatus.textContent !== text) portalLoadStatus.textContent = text;
    portalLoadStatus.classList.toggle("is-error", status.phase === "error");
  }

  function buildFacade() {
    var fullscreenListening = false;

    function invoke(command, args) {
      return attempt(function () {
        return args === undefined ? shellApi.invoke(command) : shellApi.invoke(command, args);
      });
    }

    function listen(eventName, handler) {
      return attempt(function () {
        return shellApi.listen(eventName, handler);
      });
    }

    function reportFailure(operation) {
      return function (failure) {
        console.error(operation + " failed:", failure);
        if (portalLoadStatus) {
          displayPortalStatus({ phase: "error", message: operation + " failed: " + failureText(failure) });
        }
      };
    }

    function payloadOf(event) {
      return event === null || event === undefined ? undefined : event.payload;
    }

    function settled() {}

    return {
      setViewBounds: function (bounds) {
        return invoke("portal_set_bounds", bounds).then(settled, reportFailure("Portal layout"));
      },
      refresh: function () {
        return invoke("portal_refresh").then(settled, reportFailure("Portal refresh"));
      },
      switchSite: function () {
        return invoke("portal_switch_site");
      },
      getStatus: function () {
        return invoke("portal_get_status");
      },
      toggleFullscreen: function () {
        return invoke("portal_toggle_fullscreen");
      },
      setFullscreen: function (full) {
        return invoke("portal_set_fullscreen", { full: full });
      },
      checkForUpdate: function () {
        return invoke("check_for_update");
      },
      installUpdate: function (version) {
        return invoke("install_update", { version: version });
      },
      onMediaPlaybackState: function (callback) {
        listen("media-playback-state", function (event) {
          callback(payloadOf(event));
        }).catch(reportFailure("Media playback listener"));
      },
      onFullscreenChanged: function (callback) {
        shellFullscreenListeners.push(callback);
        // One bridge listener serves the whole list; a second one would deliver every event twice.
        if (fullscreenListening) return;
        fullscreenListening = true;
        var report = reportFailure("Fullscreen listener");
        listen("fullscreen-changed", function (event) {
          var payload = payloadOf(event);
          shellFullscreenListeners.slice().forEach(function (listener) {
            try {
              listener(payload);
            } catch (err) {
              console.error(err);
            }
          });
        }).catch(function (failure) {
          fullscreenListening = false;
          report(failure);
        });
      },
      onFullscreenShortcut: function (callback) {
        listen("fullscreen-shortcut", function (event) {
          callback(payloadOf(event));
        }).catch(reportFailure("Fullscreen shortcut listener"));
      }
    };
  }

  if (!window.portalHost && shellApi && typeof shellApi.invoke === "function") {
    window.portalHost = buildFacade();
  }
  var portalApi = window.portalHost;

  // Full screen and parlour mode.

  var isFullscreen = false;
  var hudTimeout = null;

  // The header's and the panel's blurred box-shadows, drawn once into their
  // border images. Without compositing, every repaint under a blurred
  // shadow (each particle frame) blurs it again; a border image only copies
  // pixels. Along a straight edge a box's blurred shadow does not change, so
  // one small image stretches to any length of box. The image holds the
  // box's border too, which a border image replaces. Parlour mode animates
  // the real shadows, so they are back for it and until its transitions end.
  var bakedShadows = (function () {
    var header = document.getElementById("portalHeader");
    var panel = document.getElementById("viewerPanel");
    var canvas = document.createElement("canvas");
    var ctx = canvas.getContext ? canvas.getContext("2d") : null;
    if (!header || !panel || !ctx || typeof canvas.toDataURL !== "function") return null;

    var BAND = 8;
    var SETTLE_MS = 250;
    // As styles.css gives them: blurred shadows last-listed (undermost)
    // first, the panel's unblurred ring (spread, colour) over them, and the
    // border ([top, right, bottom, left] widths).
    var boxes = [
      { el: header, radius: 0, shadows: [[24, "rgba(0, 0, 0, 0.3)"]], ring: null,
        border: [[0, 0, 1, 0], "rgba(157, 108, 255, 0.35)"] },
      { el: panel, radius: 6, shadows: [[24, "rgba(0, 0, 0, 0.7)"], [35, "rgba(157, 108, 255, 0.16)"]],
        ring: [1, "rgba(255, 255, 255, 0.03)"], border: [[1, 1, 1, 1], "rgba(157, 78, 221, 0.38)"] }
    ];
    boxes.forEach(function (b) {
      var widest = Math.max.apply(null, b.shadows.map(function (s) { return s[0]; }));
      // A blur of radius r reaches 1.5 r (three deviations of r / 2).
      b.outset = Math.ceil(1.5 * widest) + 1;
      // How far along an edge its ends (a corner, the far side) still count.
      b.zone = b.radius + b.outset;
      b.made = "";
      b.ready = Promise.resolve();
    });
    var baked = false;
    var settleTimer = null;
    var generation = 0;

    function shape(x, y, w, h, r) {
      r = Math.max(0, Math.min(r, w / 2, h / 2));
      ctx.moveTo(x + r, y);
      ctx.arcTo(x + w, y, x + w, y + h, r);
      ctx.arcTo(x + w, y + h, x, y + h, r);
      ctx.arcTo(x, y + h, x, y, r);
      ctx.arcTo(x, y, x + w, y, r);
      ctx.closePath();
    }

    // The box at (o, o), w by h: its outer shadows as box-shadow draws them
    // (the box drawn far off the canvas and its shadow offset back, clipped
    // to outside the box), its ring, then its border.
    function draw(b, w, h, dpr) {
      var o = b.outset;
      var far = 2 * (w + h + 2 * o) + 100;
      canvas.width = Math.round((w + 2 * o) * dpr);
      canvas.height = Math.round((h + 2 * o) * dpr);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      function outside() {
        ctx.beginPath();
        ctx.rect(-far, -far, 3 * far, 3 * far);
        shape(o, o, w, h, b.radius);
        ctx.clip("evenodd");
      }
      b.shadows.forEach(function (s) {
        ctx.save();
        outside();
        ctx.shadowColor = s[1];
        ctx.shadowBlur = s[0] * dpr;
        ctx.shadowOffsetX = far * dpr;
        ctx.shadowOffsetY = 0;
        ctx.fillStyle = "#000";
        ctx.beginPath();
        shape(o - far, o, w, h, b.radius);
        ctx.fill();
        ctx.restore();
      });
      if (b.ring) {
        // A spread shadow: the box grown by the spread, its corners too.
        var spread = b.ring[0];
        ctx.save();
        outside();
        ctx.beginPath();
        shape(o - spread, o - spread, w + 2 * spread, h + 2 * spread, b.radius + spread);
        ctx.fillStyle = b.ring[1];
        ctx.fill();
        ctx.restore();
      }
      // As the engine draws a border of one translucent colour: clipped to
      // the box's outer edge first, so that edge is smoothed twice.
      var t = b.border[0];
      ctx.save();
      ctx.beginPath();
      shape(o, o, w, h, b.radius);
      ctx.clip();
      ctx.beginPath();
      shape(o, o, w, h, b.radius);
      shape(o + t[3], o + t[0], w - t[1] - t[3], h - t[0] - t[2], b.radius - Math.max.apply(null, t));
      ctx.fillStyle = b.border[1];
      ctx.fill("evenodd");
      ctx.restore();
      return canvas.toDataURL("image/png");
    }

    // The image's box along one side of the page's box: both ends and a
    // band between them that stretches, or the page's own length when it
    // is shorter (then the image is made again when that length changes).
    // Gives the image's length and its two slices (where the ends start).
    function span(b, length) {
      var full = 2 * b.zone + BAND;
      if (length >= full) return [full, b.outset + b.zone, b.outset + b.zone];
      var own = Math.max(1, Math.round(length));
      var first = Math.floor(own / 2);
      return [own, b.outset + first, b.outset + own - first];
    }

    // Swaps in one style change, with no transition between the two looks
    // (the boxes transition "all").
    function unanimated(change) {
      var body = document.body;
      body.classList.add("shadows-switching");
      change();
      void window.getComputedStyle(panel).boxShadow;
      body.classList.remove("shadows-switching");
    }

    // Draws every image whose shape changed (each box's newest is applied
    // once decoded, whoever asked); calls done once every box shows its own,
    // unless the real shadows were asked back meanwhile.
    function make(done) {
      var dpr = window.devicePixelRatio || 1;
      boxes.forEach(function (b) {
        var rect = b.el.getBoundingClientRect();
        var x = span(b, rect.width);
        var y = span(b, rect.height);
        var key = [dpr, x, y].join(" ");
        if (key === b.made) return;
        b.made = key;
        var url = draw(b, x[0], y[0], dpr);
        var slices = [y[1], x[2], y[2], x[1]];
        var image = new window.Image();
        image.src = url;
        var decoded = typeof image.decode === "function" ? image.decode() : Promise.resolve();
        b.ready = decoded.then(function () {
          if (b.made !== key) return;
          unanimated(function () {
            var style = b.el.style;
            style.setProperty("--shadow-image", "url(" + url + ")");
            style.setProperty("--shadow-slice", slices.map(function (n) { return Math.round(n * dpr); }).join(" "));
            style.setProperty("--shadow-width", slices.join("px ") + "px");
            style.setProperty("--shadow-outset", b.outset + "px");
          });
        }, function (failure) {
          // Drawn again at the next asking.
          if (b.made === key) b.made = "";
          throw failure;
        });
      });
      var mine = generation;
      Promise.all(boxes.map(function (b) { return b.ready; })).then(function () {
        if (mine === generation) done();
      }, function () {});
    }

    function swap(on) {
      unanimated(function () {
        document.body.classList.toggle("shadows-baked", on);
      });
      baked = on;
    }

    function bake() {
      if (!isFullscreen && !baked) swap(true);
    }

    function transitioning() {
      var els = [header, panel, panel.parentNode];
      for (var i = 0; i < els.length; i++) {
        if (typeof els[i].getAnimations !== "function") continue;
        var running = els[i].getAnimations();
        for (var j = 0; j < running.length; j++) {
          if (running[j].transitionProperty !== undefined) return true;
        }
      }
      return false;
    }

    function settle() {
      settleTimer = null;
      if (isFullscreen) return;
      if (transitioning()) {
        settleTimer = setTimeout(settle, SETTLE_MS);
        return;
      }
      make(bake);
    }

    // Before parlour mode changes the boxes: the real shadows back.
    function release() {
      if (settleTimer !== null) clearTimeout(settleTimer);
      settleTimer = null;
      generation++;
      if (baked) swap(false);
    }

    function resettle() {
      if (settleTimer !== null) clearTimeout(settleTimer);
      settleTimer = setTimeout(settle, SETTLE_MS);
    }

    // A new size keeps the images; only a box shorter than its image's two
    // ends, or a new pixel ratio, needs one made again.
    function resized() {
      if (!isFullscreen && settleTimer === null) make(bake);
    }
    if (typeof window.ResizeObserver === "function") {
      var observer = new window.ResizeObserver(resized);
      observer.observe(header);
      observer.observe(panel);
    }
    window.addEventListener("resize", resized);
    resettle();

    return { release: release, resettle: resettle };
  })();

  // The header's breathing lines: their letters and the letters' two glows
  // (text-shadows) drawn once, by the engine itself, as an SVG image of the
  // same spans, into a canvas over each line; the letters stay in place,
  // unseen, for layout and reading. Without compositing, every repaint over
  // a line (each breath step, each particle frame under the lowest line's
  // glow) blurred every letter's glows again; the line's breathing filter
  // now works on the canvas. Made again once a new window size has settled
  // (the main line's size follows the window's width), the real letters
  // shown meanwhile.
  (function bakeHeaderGlows() {
    var lines = Array.prototype.slice.call(document.querySelectorAll("#brandBlock .neon"));
    if (!lines.length || typeof window.Image !== "function" || typeof window.XMLSerializer !== "function") return;
    // How far the engine paints a letter's glow past its box: 1.4 times the
    // widest blur (14 px).
    var PAD = 20;
    var SETTLE_MS = 250;
    var FONT = ["fontStyle", "fontWeight", "fontSize", "fontFamily", "letterSpacing", "lineHeight", "whiteSpace"];
    var CSS_NAMES = { fontStyle: "font-style", fontWeight: "font-weight", fontSize: "font-size",
      fontFamily: "font-family", letterSpacing: "letter-spacing", lineHeight: "line-height",
      whiteSpace: "white-space", color: "color", textShadow: "text-shadow" };
    var serializer = new window.XMLSerializer();
    var generation = 0;
    var timer = null;

    function declarations(style, names) {
      return names.map(function (n) { return CSS_NAMES[n] + ": " + style[n]; }).join("; ");
    }

    function rects(els) {
      return els.map(function (el) { return el.getBoundingClientRect(); });
    }

    // The lines one under the other in one image, each in a slot of its own
    // whose corner lies on a whole pixel of the page, so its letters fall on
    // the pixel grid as the page's do. Each line's canvas takes its slot,
    // all over the same columns, as far as the letters' glows reach: a
    // breath step repaints the three as one rectangle, no larger than their
    // own glows.
    function layout() {
      var letters = [];
      lines.forEach(function (line) { letters = letters.concat(rects(Array.prototype.slice.call(line.children))); });
      if (!letters.length) return null;
      var boxes = rects(lines);
      var from = Math.floor(Math.min.apply(null, letters.map(function (b) { return b.left; }))) - PAD;
      var to = Math.ceil(Math.max.apply(null, letters.map(function (b) { return b.right; }))) + PAD;
      var slots = [];
      var height = 0;
      var root = document.createElement("div");
      lines.forEach(function (line, i) {
        var b = boxes[i];
        var y0 = Math.floor(b.top) - PAD;
        var slot = { y: y0, h: Math.ceil(b.bottom) + PAD - y0, at: height };
        slots.push(slot);
        height += slot.h;
        var box = document.createElement("div");
        box.setAttribute("style", "position: absolute; margin: 0; left: " + (b.left - from) + "px; top: " +
          (slot.at + b.top - y0) + "px; width: " + b.width + "px; " +
          declarations(window.getComputedStyle(line), FONT));
        Array.prototype.forEach.call(line.children, function (span) {
          var copy = document.createElement("span");
          copy.setAttribute("style", declarations(window.getComputedStyle(span), ["color", "textShadow", "whiteSpace"]));
          copy.textContent = span.textContent;
          box.appendChild(copy);
        });
        root.appendChild(box);
      });
      var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="' + (to - from) + '" height="' + height + '">' +
        '<foreignObject width="100%" height="100%">' + serializer.serializeToString(root) + "</foreignObject></svg>";
      return { from: from, width: to - from, boxes: boxes, slots: slots,
        url: "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg) };
    }

    function unbake() {
      lines.forEach(function (line) {
        line.classList.remove("glows-baked");
        var old = line.querySelector("canvas.neon-glows");
        if (old) old.remove();
      });
    }

    function bake() {
      timer = null;
      var mine = ++generation;
      var dpr = window.devicePixelRatio || 1;
      var shape = layout();
      if (!shape) return;
      var img = new window.Image();
      img.src = shape.url;
      var decoded = typeof img.decode === "function" ? img.decode() : Promise.resolve();
      // All three at once: a line keeps its own letters until then.
      decoded.then(function () {
        if (mine !== generation) return;
        lines.forEach(function (line, i) {
          var canvas = document.createElement("canvas");
          var ctx = canvas.getContext ? canvas.getContext("2d") : null;
          if (!ctx) return;
          var slot = shape.slots[i];
          var h = slot.h;
          canvas.className = "neon-glows";
          canvas.setAttribute("aria-hidden", "true");
          canvas.width = Math.round(shape.width * dpr);
          canvas.height = Math.round(h * dpr);
          canvas.style.left = shape.from - shape.boxes[i].left + "px";
          canvas.style.top = slot.y - shape.boxes[i].top + "px";
          canvas.style.width = shape.width + "px";
          canvas.style.height = h + "px";
          ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
          ctx.drawImage(img, 0, slot.at, shape.width, h, 0, 0, shape.width, h);
          var old = line.querySelector("canvas.neon-glows");
          if (old) old.remove();
          line.appendChild(canvas);
          line.classList.add("glows-baked");
        });
      }, function () {});
    }

    function resized() {
      generation++;
      unbake();
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(bake, SETTLE_MS);
    }

    window.addEventListener("resize", resized);
    bake();
  })();

  function updateParlourMode() {
    if (bakedShadows) bakedShadows.release();
    document.body.classList.toggle("parlour-playback-active", isFullscreen);
    document.body.classList.toggle("parlour-fullscreen", isFullscreen);
    if (fullscreenButton) {
      var text = isFullscreen ? EXIT_FULLSCREEN_TEXT : FULLSCREEN_TEXT;
      fullscreenButton.setAttribute("data-neon", text);
      window.setNeon(fullscreenButton, text);
    }
    if (bakedShadows && !isFullscreen) bakedShadows.resettle();
  }

  function temporarilyShowHud() {
    document.body.classList.add("parlour-hud-visible");
    if (hudTimeout !== null) clearTimeout(hudTimeout);
    hudTimeout = setTimeout(function () {
      hudTimeout = null;
      document.body.classList.remove("parlour-hud-visible");
    }, HUD_MS);
  }

  function reportFullscreenError(failure) {
    console.error("Fullscreen change failed:", failure);
    displayPortalStatus({ phase: "error", message: "Fullscreen change failed: " + failureText(failure) });
  }

  // isFullscreen follows the host's answer, never the request.
  function setFullscreen(full) {
    if (!portalApi || typeof portalApi.setFullscreen !== "function") return;
    attempt(function () {
      return portalApi.setFullscreen(full);
    }).then(function (state) {
      isFullscreen = Boolean(state);
      updateParlourMode();
    }).catch(reportFullscreenError);
  }

  function handleFullscreenShortcut(key) {
    if (key === "F11") {
      setFullscreen(!isFullscreen);
    } else if (key === "Escape" && isFullscreen) {
      setFullscreen(false);
    }
  }

  // A dialog holds the page's process, its painting too, until it is
  // answered: the first one waits for a drawn frame so that it comes over the
  // intro. The second animation frame starts once the first one is drawn.
  function frameDrawn() {
    return new Promise(function (resolve) {
      window.requestAnimationFrame(function () {
        window.requestAnimationFrame(function () {
          resolve();
        });
      });
    });
  }

  async function checkForUpdates() {
    if (!portalApi || typeof portalApi.checkForUpdate !== "function" ||
        typeof portalApi.installUpdate !== "function") {
      return;
    }
    var operation = "check";
    var drawn = frameDrawn();
    try {
      var version = await portalApi.checkForUpdate();
      await drawn;
      if (version === null || version === undefined || version === "") {
        window.alert("Lookin' foxy, rawr.");
        return;
      }
      if (!window.confirm("Alright, boo... There've been some changes...")) return;
      operation = "install";
      var answer = await portalApi.installUpdate(version);
      window.alert(answer);
    } catch (failure) {
      console.error("Update " + operation + " failed:", failure);
      await drawn;
      window.alert("Unable to " + (operation === "check" ? "check for" : "install") +
        " updates: " + failureText(failure));
    }
  }

  window.addEventListener("mousemove", function (event) {
    if (document.body.classList.contains("parlour-playback-active") && event.clientY < HUD_ZONE_PX) {
      temporarilyShowHud();
    }
  });

  if (hudTrigger) hudTrigger.addEventListener("mouseenter", temporarilyShowHud);

  window.addEventListener("keydown", function (event) {
    if (event.key === "F11" || (event.key === "Escape" && isFullscreen)) {
      event.preventDefault();
      handleFullscreenShortcut(event.key);
    }
  });

  // F11 and Escape pressed inside the portal arrive as host events.
  if (portalApi && typeof portalApi.onFullscreenShortcut === "function") {
    portalApi.onFullscreenShortcut(handleFullscreenShortcut);
  }

  if (fullscreenButton) {
    fullscreenButton.addEventListener("click", function () {
      setFullscreen(!isFullscreen);
    });
  }

  if (portalApi && typeof portalApi.onFullscreenChanged === "function") {
    portalApi.onFullscreenChanged(function (full) {
      isFullscreen = Boolean(full);
      updateParlourMode();
    });
  }

  window.addEventListener("load", checkForUpdates, { once: true });

  // Portal controls.

  if (refreshPortalButton) {
    refreshPortalButton.addEventListener("click", function () {
      if (portalApi) portalApi.refresh();
    });
  }

  function findSite(name) {
    for (var i = 0; i < previewSites.length; i++) {
      if (previewSites[i].name === name) return previewSites[i];
    }
    return null;
  }

  async function switchSite() {
    if (switchPortalButton.disabled) return;
    switchPortalButton.disabled = true;
    try {
      if (portalApi) {
        var result = await portalApi.switchSite();
        if (result === null || typeof result !== "object" ||
            typeof result.activeSite !== "string" || typeof result.nextSite !== "string") {
          throw new Error("The host answered the switch without both site names.");
        }
        var activeSite = result.activeSite;
        var nextSite = result.nextSite;
        var activePortal = findSite(activeSite);
        var nextPortal = findSite(nextSite);
        var nextLabel = nextPortal ? (nextPortal.label === "orvex" ? "orVEX" : nextPortal.label) : nextSite;
        var labelText = "[ portal : // " + (activePortal ? activePortal.label : activeSite) + " ]";
        var buttonText = "// switch to " + nextLabel + " ::";
        // Everything that can fail comes before the first visible change.
        var setNeon = window.setNeon;
        if (typeof setNeon !== "function") throw new Error("Neon text is unavailable.");
        setNeon(switchPortalButton, buttonText);
        activePortalLabel.textContent = labelText;
        displayPortalStatus({ phase: "loading", message: "Loading " + activeSite + "..." });
      }
    } catch (failure) {
      console.error("Unable to switch portal site:", failure);
      displayPortalStatus({ phase: "error", message: "Unable to switch portal: " + failureText(failure) });
    } finally {
      switchPortalButton.disabled = false;
    }
  }

  if (switchPortalButton && activePortalLabel) {
    switchPortalButton.addEventListener("click", switchSite);
  }

  function updatePortalStatus() {
    attempt(function () {
      return portalApi.getStatus();
    }).then(displayPortalStatus).catch(function (failure) {
      console.error("Unable to read portal status:", failure);
      displayPortalStatus({ phase: "error", message: "Unable to read portal status: " + failureText(failure) });
    });
  }

  // The portal is a native overlay above the page, so it stays collapsed until the intro is gone.
  function syncPortalBounds() {
    if (window.introDone !== true) return;
    if (typeof portalApi.setViewBounds !== "function") return;
    var rect = portalStage.getBoundingClientRect();
    portalApi.setViewBounds({
      x: Math.round(rect.left),
      y: Math.round(rect.top),
      width: Math.round(rect.width),
      height: Math.round(rect.height)
    });
  }

  if (portalStage && portalApi) {
    if (typeof portalApi.getStatus === "function") {
      updatePortalStatus();
      var statusPoll = window.setInterval(updatePortalStatus, POLL_MS);
      window.addEventListener("beforeunload", function () {
        window.clearInterval(statusPoll);
      }, { once: true });
    }

    if (typeof window.ResizeObserver === "function") {
      new window.ResizeObserver(function () {
        syncPortalBounds();
      }).observe(portalStage);
    }
    window.addEventListener("resize", function () {
      syncPortalBounds();
    });
    window.addEventListener("intro-done", function () {
      setTimeout(syncPortalBounds, PLACE_AFTER_INTRO_MS);
    });
    window.requestAnimationFrame(function () {
      syncPortalBounds();
    });
  } else if (portalStage) {
    var notice = document.createElement("div");
    notice.className = "preview-notice";
    notice.textContent = "Portal host is unavailable in browser preview.";
    portalStage.appendChild(notice);
  }
})();
