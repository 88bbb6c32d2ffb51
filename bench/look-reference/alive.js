(function () {
  "use strict";

  var PARTICLE_COUNT = 110;
  var SPREAD = 1.1;
  var SPEED = 1.6;
  var REDUCED_MOTION_SLOWDOWN = 5.66;

  var NOISE_WIDTH = 180;
  var NOISE_HEIGHT = 120;
  var NOISE_TICK_MS = 80;
  var IDLE_REDRAW_CHANCE = 0.12;
  var BLANK_CHANCE = 0.52;
  var BAND_MIN_ROWS = 4;
  var BAND_EXTRA_ROWS = 14;
  var BAND_BOOST = 95;
  var BAND_ALPHA = 225;
  var BURST_MIN_MS = 100;
  var BURST_EXTRA_MS = 120;
  var SLIP_CHANCE = 0.35;
  var FIRST_BURST_MIN_MS = 3000;
  var FIRST_BURST_EXTRA_MS = 4000;
  var BURST_GAP_MIN_MS = 7000;
  var BURST_GAP_EXTRA_MS = 9000;

  var CLOCK_TICK_MS = 1000;

  function prefersReducedMotion() {
    return typeof window.matchMedia === "function" &&
      window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  }

  function createParticles() {
    var container = document.getElementById("particles");
    if (!container || container.dataset.populated === "true") return;
    container.dataset.populated = "true";

    // Reduced motion slows the motes inside their own cycles, so delays stay fractions of them.
    var slow = prefersReducedMotion() ? REDUCED_MOTION_SLOWDOWN : 1;

    // One phase per equal slice, shuffled so a mote's height does not follow its column.
    var phases = [];
    var i;
    for (i = 0; i < PARTICLE_COUNT; i++) {
      phases.push((i + Math.random()) / PARTICLE_COUNT);
    }
    for (i = PARTICLE_COUNT - 1; i > 0; i--) {
      var j = Math.floor(Math.random() * (i + 1));
      var swap = phases[i];
      phases[i] = phases[j];
      phases[j] = swap;
    }

    var fragment = document.createDocumentFragment();
    for (i = 0; i < PARTICLE_COUNT; i++) {
      var mote = document.createElement("div");
      mote.className = "particle";
      if (Math.random() > 0.7) mote.classList.add("cyan");

      // One mote per column, so the field cannot cluster.
      var column = (i + Math.random()) / PARTICLE_COUNT;
      mote.style.left = (column * 100).toFixed(4) + "%";

      var duration = ((9 + 17 * Math.random()) / SPEED) * slow;
      mote.style.animationDuration = duration.toFixed(2) + "s";
      // A fraction of the mote's own cycle: short and long cycles spread alike.
      mote.style.animationDelay = (-phases[i] * duration).toFixed(3) + "s";

      var size = ((1.5 + 3 * Math.random()) * SPREAD).toFixed(2) + "px";
      mote.style.width = size;
      mote.style.height = size;

      fragment.appendChild(mote);
    }
    container.appendChild(fragment);
  }

  function twoDigits(n) {
    return n < 10 ? "0" + n : String(n);
  }

  function startClock() {
    var clock = document.getElementById("clock");
    if (!clock || clock.dataset.running === "true") return;
    clock.dataset.running = "true";

    function tick() {
      var now = new Date();
      clock.textContent = twoDigits(now.getHours()) + ":" + twoDigits(now.getMinutes()) + ":" +
        twoDigits(now.getSeconds());
    }

    tick();
    setInterval(tick, CLOCK_TICK_MS);
  }

  function initBackgroundCRT() {
    // Both are looked up before marking, so a page without the canvas stays unmarked.
    var crt = document.getElementById("crt-bg");
    var canvas = document.getElementById("crt-bg-noise");
    if (!crt || !canvas) return;
    if (crt.dataset.crtRunning === "true") return;
    crt.dataset.crtRunning = "true";

    if (prefersReducedMotion()) return;

    var ctx = typeof canvas.getContext === "function" ? canvas.getContext("2d", { alpha: true }) : null;
    if (!ctx) return;
    canvas.width = NOISE_WIDTH;
    canvas.height = NOISE_HEIGHT;
    var image = ctx.createImageData(NOISE_WIDTH, NOISE_HEIGHT);
    // Whole pixels as little-endian words: red in the lowest byte, alpha in the highest.
    var pixels = new Uint32Array(image.data.buffer, image.data.byteOffset, NOISE_WIDTH * NOISE_HEIGHT);
    var bursting = false;

    function drawStaticFrame() {
      var bandTop = Math.floor(Math.random() * NOISE_HEIGHT);
      var bandEnd = bandTop + BAND_MIN_ROWS + Math.floor(Math.random() * BAND_EXTRA_ROWS);
      var k = 0;
      for (var y = 0; y < NOISE_HEIGHT; y++) {
        var inBand = y >= bandTop && y < bandEnd;
        for (var x = 0; x < NOISE_WIDTH; x++, k++) {
          if (!inBand && Math.random() < BLANK_CHANCE) {
            pixels[k] = 0;
            continue;
          }
          var v = Math.floor(Math.random() * 200);
          if (inBand) v = Math.min(v + BAND_BOOST, 255);
          var alpha = inBand ? BAND_ALPHA : Math.floor(0.78 * v);
          pixels[k] = ((alpha << 24) | (v << 16) | (Math.floor(0.88 * v) << 8) | Math.floor(0.62 * v)) >>> 0;
        }
      }
      ctx.putImageData(image, 0, 0);
    }

    function triggerBurst() {
      bursting = true;
      canvas.classList.add("crt-burst");
      var slip = Math.random() < SLIP_CHANCE;
      if (slip) crt.classList.add("crt-slip");
      setTimeout(function () {
        canvas.classList.remove("crt-burst");
        if (slip) crt.classList.remove("crt-slip");
        bursting = false;
        setTimeout(triggerBurst, BURST_GAP_MIN_MS + BURST_GAP_EXTRA_MS * Math.random());
      }, BURST_MIN_MS + BURST_EXTRA_MS * Math.random());
    }

    drawStaticFrame();
    setInterval(function () {
      if (bursting || Math.random() < IDLE_REDRAW_CHANCE) drawStaticFrame();
    }, NOISE_TICK_MS);
    setTimeout(triggerBurst, FIRST_BURST_MIN_MS + FIRST_BURST_EXTRA_MS * Math.random());
  }

  function init() {
    createParticles();
    startClock();
    initBackgroundCRT();
  }

  var TOLVA = window.TOLVA || (window.TOLVA = {});
  TOLVA.initAlive = init;

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", init);
  } else {
    init();
  }
})();
