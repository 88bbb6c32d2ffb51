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

  function updateParlourMode() {
    document.body.classList.toggle("parlour-playback-active", isFullscreen);
    document.body.classList.toggle("parlour-fullscreen", isFullscreen);
    if (fullscreenButton) {
      var text = isFullscreen ? EXIT_FULLSCREEN_TEXT : FULLSCREEN_TEXT;
      fullscreenButton.setAttribute("data-neon", text);
      window.setNeon(fullscreenButton, text);
    }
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
