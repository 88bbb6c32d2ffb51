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

  function startParticles(canvas, count) {
    var ctx = canvas && typeof canvas.getContext === "function" ? canvas.getContext("2d") : null;
    if (!ctx) return;
    var w = 0;
    var h = 0;
    var particles = [];

    // Backing store in device pixels, drawing in CSS pixels.
    function resize() {
      var ratio = window.devicePixelRatio || 1;
      w = canvas.clientWidth;
      h = canvas.clientHeight;
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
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

    var last = performance.now();

    function frame(now) {
      // Capped so a long pause in frames (hidden window) does not make them jump.
      var dt = Math.min((now - last) / 1000, 0.1);
      last = now;
      var t = now / 1000;
      ctx.clearRect(0, 0, w, h);
      for (var i = 0; i < particles.length; i++) {
        var p = particles[i];
        p.y -= p.speed * dt;
        p.x += p.drift * dt * Math.sin(t + p.phase);
        if (p.y < -10) {
          p.y = h + 10;
          p.x = Math.random() * w;
        }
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

    resize();
    window.addEventListener("resize", resize);
    requestAnimationFrame(frame);
  }

  startParticles(document.getElementById("bgParticles"), 60);
  startParticles(document.getElementById("introParticles"), 80);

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
