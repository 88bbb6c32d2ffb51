window.introDone = false;

(function () {
  "use strict";

  var LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
  var HEART = "\u2665";
  // Text presentation, so the heart takes the span's colour instead of an emoji glyph.
  var HEART_AS_TEXT = "\u2665\uFE0E";

  // One span per code point. Text nodes only: callers pass host answers too.
  window.setNeon = function (el, text) {
    if (!el) return;
    el.textContent = "";
    var fragment = document.createDocumentFragment();
    for (var ch of text == null ? "" : String(text)) {
      var span = document.createElement("span");
      span.className = LETTER_OR_NUMBER.test(ch) ? "cy" : "sp";
      span.textContent = ch === HEART ? HEART_AS_TEXT : ch;
      fragment.appendChild(span);
    }
    el.appendChild(fragment);
  };

  document.querySelectorAll(".neon[data-neon]").forEach(function (el) {
    window.setNeon(el, el.getAttribute("data-neon"));
  });

  function px(value) {
    return parseFloat(value) || 0;
  }

  // Boxes that hide whatever lies beneath them: opaque background, fully
  // opaque up the tree, untransformed. Inset by border and corner radius, so
  // what remains is surely covered.
  function opaqueBox(el) {
    if (!el || !el.isConnected) return null;
    var style = getComputedStyle(el);
    if (!/^rgb\(/.test(style.backgroundColor) || style.visibility !== "visible") return null;
    for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
      var s = node === el ? style : getComputedStyle(node);
      if (parseFloat(s.opacity) < 1 || (s.transform || "none") !== "none" || (s.filter || "none") !== "none") {
        return null;
      }
    }
    var b = el.getBoundingClientRect();
    var inset = Math.max(px(style.borderTopWidth), px(style.borderRightWidth), px(style.borderBottomWidth),
      px(style.borderLeftWidth)) + px(style.borderTopLeftRadius);
    if (b.width <= 2 * inset || b.height <= 2 * inset) return null;
    return { left: b.left + inset, top: b.top + inset, right: b.right - inset, bottom: b.bottom - inset };
  }

  function startParticles(canvas, count, coverIds) {
    var ctx = canvas && typeof canvas.getContext === "function" ? canvas.getContext("2d") : null;
    if (!ctx) return;
    var w = 0;
    var h = 0;
    var particles = [];
    // Glow boxes drawn in the last frame: clearing just these leaves the
    // canvas as a full clear would, and damages only where particles were.
    var drawn = [];

    // Backing store in device pixels, drawing in CSS pixels.
    function resize() {
      var ratio = window.devicePixelRatio || 1;
      w = canvas.clientWidth;
      h = canvas.clientHeight;
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawn = [];
      particles = [];
      for (var i = 0; i < count; i++) {
        particles.push({
          x: Math.random() * w,
          y: Math.random() * h,
          speed: 8 + Math.random() * 28,
          drift: (Math.random() - 0.5) * 14,
          r: 1 + Math.random() * 2.2,
          purple: Math.random() < 0.4,
          phase: Math.random() * 6.28
        });
      }
    }

    function covers() {
      var boxes = [];
      for (var i = 0; i < coverIds.length; i++) {
        var box = opaqueBox(document.getElementById(coverIds[i]));
        if (box) boxes.push(box);
      }
      return boxes;
    }

    function hidden(boxes, x0, y0, x1, y1) {
      for (var i = 0; i < boxes.length; i++) {
        var b = boxes[i];
        if (x0 >= b.left && y0 >= b.top && x1 <= b.right && y1 <= b.bottom) return true;
      }
      return false;
    }

    var last = performance.now();

    function frame(now) {
      // The field ends with its canvas.
      if (!canvas.isConnected) {
        window.removeEventListener("resize", resize);
        return;
      }
      // Capped so a long pause in frames (hidden window) does not make them jump.
      var dt = Math.min((now - last) / 1000, 0.1);
      last = now;
      var t = now / 1000;
      for (var k = 0; k < drawn.length; k++) {
        ctx.clearRect(drawn[k][0], drawn[k][1], drawn[k][2], drawn[k][3]);
      }
      drawn = [];
      var boxes = covers();
      for (var i = 0; i < particles.length; i++) {
        var p = particles[i];
        p.y -= p.speed * dt;
        p.x += p.drift * dt * Math.sin(t + p.phase);
        if (p.y < -10) {
          p.y = h + 10;
          p.x = Math.random() * w;
        }
        // The glow ends within twice the blur; one more pixel for the edge.
        var reach = p.r + 8 * p.r + 1;
        var x0 = Math.floor(p.x - reach);
        var y0 = Math.floor(p.y - reach);
        var x1 = Math.ceil(p.x + reach);
        var y1 = Math.ceil(p.y + reach);
        // Nobody sees a particle under an opaque box (what lies off the canvas does not count).
        if (hidden(boxes, Math.max(x0, 0), Math.max(y0, 0), Math.min(x1, w), Math.min(y1, h))) continue;
        drawn.push([x0, y0, x1 - x0, y1 - y0]);
        var alpha = 0.45 + 0.35 * Math.sin(1.6 * t + p.phase);
        var rgb = p.purple ? "176,108,255" : "0,229,255";
        ctx.shadowBlur = 4 * p.r;
        ctx.shadowColor = "rgba(" + rgb + ",1)";
        ctx.fillStyle = "rgba(" + rgb + "," + alpha + ")";
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
        ctx.fill();
      }
      requestAnimationFrame(frame);
    }

    // The two window-sized canvases are laid out and filled only once the
    // first frame has been painted, so they do not hold it back.
    requestAnimationFrame(function () {
      requestAnimationFrame(function (now) {
        if (!canvas.isConnected) return;
        resize();
        window.addEventListener("resize", resize);
        frame(now);
      });
    });
  }

  // The background field lies under the intro and the page's opaque panels.
  startParticles(document.getElementById("bgParticles"), 60, ["intro", "portalHeader", "viewerPanel"]);
  startParticles(document.getElementById("introParticles"), 80, []);

  var intro = document.getElementById("intro");
  var continueButton = document.getElementById("introContinue");

  // The button's fade-in ends at 3.4 s; until then the sheet ignores the pointer on it.
  setTimeout(function () {
    if (continueButton) continueButton.classList.add("ready");
  }, 3400);

  if (continueButton) {
    continueButton.addEventListener("click", function () {
      if (window.introDone) return;
      window.introDone = true;
      if (intro) intro.classList.add("intro-leaving");
      window.dispatchEvent(new Event("intro-done"));
      setTimeout(function () {
        if (intro) intro.remove();
      }, 1300);
    });
  }
})();
