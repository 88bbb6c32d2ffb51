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
    portalLoadStatus.textContent = status.message;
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

  // The header's and the panel's blurred box-shadows, drawn once. Without
  // compositing, each repaint under them (every particle frame) blurs them
  // again; while the boxes hold still, a canvas behind them holds the same
  // pixels and the boxes draw no blur. Parlour mode changes both boxes, so
  // the real shadows come back before it and its transitions run on them.
  var staticShadows = (function () {
    var shell = document.getElementById("portalShell");
    var header = document.getElementById("portalHeader");
    var panel = document.getElementById("viewerPanel");
    if (!shell || !header || !panel) return null;
    var canvas = document.createElement("canvas");
    var ctx = canvas.getContext ? canvas.getContext("2d") : null;
    if (!ctx || typeof canvas.toBlob !== "function" || !window.URL || !URL.createObjectURL) return null;
    // An image, not the canvas: a repaint copies a decoded image's pixels
    // from where they are, a canvas's it snapshots whole first.
    var image = document.createElement("img");
    image.className = "static-shadows";
    image.alt = "";
    image.setAttribute("aria-hidden", "true");
    shell.insertBefore(image, shell.firstChild);

    var PANEL_RADIUS = 6;
    var HEADER_LINE = "rgba(157, 108, 255, 0.35)";
    var SETTLE_MS = 250;
    var baked = false;
    var settleTimer = null;
    var generation = 0;
    var imageUrl = null;

    // Edges as the engine snaps them: to whole device pixels.
    function box(el, origin, dpr) {
      var r = el.getBoundingClientRect();
      var left = Math.round((r.left - origin.left) * dpr) / dpr;
      var top = Math.round((r.top - origin.top) * dpr) / dpr;
      return {
        x: left,
        y: top,
        w: Math.round((r.right - origin.left) * dpr) / dpr - left,
        h: Math.round((r.bottom - origin.top) * dpr) / dpr - top
      };
    }

    function shape(b, radius) {
      var r = Math.min(radius, b.w / 2, b.h / 2);
      ctx.moveTo(b.x + r, b.y);
      ctx.arcTo(b.x + b.w, b.y, b.x + b.w, b.y + b.h, r);
      ctx.arcTo(b.x + b.w, b.y + b.h, b.x, b.y + b.h, r);
      ctx.arcTo(b.x, b.y + b.h, b.x, b.y, r);
      ctx.arcTo(b.x, b.y, b.x + b.w, b.y, r);
      ctx.closePath();
    }

    // An outer box-shadow (no offset, no spread): blurred, and only outside
    // the box. The box itself is drawn far off the canvas, its shadow back.
    function outerShadow(b, radius, blur, color, dpr, far) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(-far, -far, 3 * far, 3 * far);
      shape(b, radius);
      ctx.clip("evenodd");
      ctx.shadowColor = color;
      ctx.shadowBlur = blur * dpr;
      ctx.shadowOffsetX = far * dpr;
      ctx.shadowOffsetY = 0;
      ctx.fillStyle = "#000";
      ctx.beginPath();
      shape({ x: b.x - far, y: b.y, w: b.w, h: b.h }, radius);
      ctx.fill();
      ctx.restore();
    }

    function draw(dpr) {
      var origin = shell.getBoundingClientRect();
      var width = Math.max(1, Math.round(origin.width * dpr));
      var height = Math.max(1, Math.round(origin.height * dpr));
      canvas.width = width;
      canvas.height = height;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      var far = 2 * Math.max(width, height) + 200;
      var h = box(header, origin, dpr);
      var p = box(panel, origin, dpr);
      // In the page's order: the header's shadow, the header's black, then
      // the panel's shadows (the last listed undermost).
      outerShadow(h, 0, 24, "rgba(0, 0, 0, 0.3)", dpr, far);
      ctx.fillStyle = "#000";
      ctx.fillRect(h.x, h.y, h.w, h.h);
      var line = 1 / dpr * Math.max(1, Math.round(parseFloat(window.getComputedStyle(header).borderBottomWidth) * dpr));
      ctx.fillStyle = HEADER_LINE;
      ctx.fillRect(h.x, h.y + h.h - line, h.w, line);
      outerShadow(p, PANEL_RADIUS, 24, "rgba(0, 0, 0, 0.7)", dpr, far);
      outerShadow(p, PANEL_RADIUS, 35, "rgba(157, 108, 255, 0.16)", dpr, far);
      return { pixels: width + "x" + height, width: width / dpr, height: height / dpr, header: h };
    }

    // Swaps the CSS shadows and the image in one style change, with no
    // transition between the two (they look the same).
    function swap(on) {
      var body = document.body;
      body.classList.add("shadows-switching");
      body.classList.toggle("shadows-baked", on);
      void window.getComputedStyle(panel).boxShadow;
      body.classList.remove("shadows-switching");
      baked = on;
    }

    function transitioning() {
      var els = [shell, header, panel];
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
      if (isFullscreen || baked) return;
      if (transitioning()) {
        settleTimer = setTimeout(settle, SETTLE_MS);
        return;
      }
      var dpr = window.devicePixelRatio || 1;
      var size = draw(dpr);
      var mine = ++generation;
      canvas.toBlob(function (blob) {
        // The blob holds the pixels now; the canvas's own need not stay.
        canvas.width = canvas.height = 0;
        if (mine !== generation || !blob) return;
        if (imageUrl) URL.revokeObjectURL(imageUrl);
        imageUrl = URL.createObjectURL(blob);
        image.style.width = size.width + "px";
        image.style.height = size.height + "px";
        image.src = imageUrl;
        // The header stays opaque (what lies under an opaque box is not
        // painted again): its background is its own part of the image.
        header.style.setProperty("--static-shadows", "url(" + imageUrl + ")");
        header.style.setProperty("--static-shadows-at", -size.header.x + "px " + -size.header.y + "px");
        var shown = typeof image.decode === "function" ? image.decode() : Promise.resolve();
        shown.then(function () {
          // Still the same boxes: bake; else the next settle draws anew.
          if (mine !== generation || isFullscreen) return;
          var now = shell.getBoundingClientRect();
          if (Math.max(1, Math.round(now.width * dpr)) + "x" + Math.max(1, Math.round(now.height * dpr)) !== size.pixels ||
              dpr !== (window.devicePixelRatio || 1)) {
            resettle();
            return;
          }
          swap(true);
        }, function () {});
      });
    }

    function resettle() {
      if (settleTimer !== null) clearTimeout(settleTimer);
      settleTimer = setTimeout(settle, SETTLE_MS);
    }

    // Before the boxes' style or size changes: the real shadows back.
    function release() {
      if (settleTimer !== null) clearTimeout(settleTimer);
      settleTimer = null;
      generation++;
      if (baked) swap(false);
    }

    // A box that changes size shows the real shadows from that frame on
    // (resize observations come between layout and paint) until it settles.
    function moved() {
      release();
      resettle();
    }
    if (typeof window.ResizeObserver === "function") {
      var observer = new window.ResizeObserver(moved);
      observer.observe(shell);
      observer.observe(header);
      observer.observe(panel);
    }
    window.addEventListener("resize", moved);
    resettle();

    return { release: release, resettle: resettle };
  })();

  function updateParlourMode() {
    if (staticShadows) staticShadows.release();
    document.body.classList.toggle("parlour-playback-active", isFullscreen);
    document.body.classList.toggle("parlour-fullscreen", isFullscreen);
    if (fullscreenButton) {
      var text = isFullscreen ? EXIT_FULLSCREEN_TEXT : FULLSCREEN_TEXT;
      fullscreenButton.setAttribute("data-neon", text);
      window.setNeon(fullscreenButton, text);
    }
    if (staticShadows && !isFullscreen) staticShadows.resettle();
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
