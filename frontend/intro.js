window.introDone = false;

(function () {
  "use strict";

  var LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
  var HEART = "\u2665";
  // Text presentation, so the heart takes the span's colour instead of an emoji glyph.
  var HEART_AS_TEXT = "\u2665\uFE0E";
  // The background field's tall strips are cut into pieces this tall (CSS px).
  var STRIP_PIECE = 128;
  // Runs of rows a frame clears on the tall strips, at most.
  var MAX_RUNS = 3;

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
    // A background painted under the border hides what lies under it too:
    // only the corners are left out (the strips need no piece under the border).
    var under = style.backgroundClip === "border-box" ? px(style.borderTopLeftRadius) : inset;
    return {
      left: b.left + inset, top: b.top + inset, right: b.right - inset, bottom: b.bottom - inset,
      under: { left: b.left + under, top: b.top + under, right: b.right - under, bottom: b.bottom - under }
    };
  }

  // The part of a w × h field that no box covers, as disjoint whole-pixel
  // rectangles: each box (rounded inwards, so what it surely covers) cuts a
  // rectangle into the bands above and below it and the pieces beside it.
  function uncovered(w, h, boxes) {
    var rects = [{ left: 0, top: 0, right: w, bottom: h }];
    for (var i = 0; i < boxes.length; i++) {
      var c = boxes[i].under || boxes[i];
      var b = { left: Math.ceil(c.left), top: Math.ceil(c.top), right: Math.floor(c.right), bottom: Math.floor(c.bottom) };
      var next = [];
      for (var k = 0; k < rects.length; k++) {
        var r = rects[k];
        if (b.left >= r.right || b.right <= r.left || b.top >= r.bottom || b.bottom <= r.top ||
            b.left >= b.right || b.top >= b.bottom) {
          next.push(r);
          continue;
        }
        var top = Math.max(r.top, b.top);
        var bottom = Math.min(r.bottom, b.bottom);
        if (r.top < top) next.push({ left: r.left, top: r.top, right: r.right, bottom: top });
        if (r.left < b.left) next.push({ left: r.left, top: top, right: b.left, bottom: bottom });
        if (b.right < r.right) next.push({ left: b.right, top: top, right: r.right, bottom: bottom });
        if (bottom < r.bottom) next.push({ left: r.left, top: bottom, right: r.right, bottom: r.bottom });
      }
      rects = next;
    }
    return rects;
  }

  // Row spans [top, bottom) merged where they touch or overlap, then the
  // closest runs joined until at most `most` are left (the rows between two
  // runs join the run).
  function rowRuns(spans, most) {
    var sorted = spans.slice().sort(function (a, b) { return a[0] - b[0]; });
    var runs = [];
    for (var i = 0; i < sorted.length; i++) {
      var last = runs[runs.length - 1];
      if (last && sorted[i][0] <= last[1]) last[1] = Math.max(last[1], sorted[i][1]);
      else runs.push([sorted[i][0], sorted[i][1]]);
    }
    while (runs.length > most) {
      var at = 0;
      for (var k = 1; k < runs.length - 1; k++) {
        if (runs[k + 1][0] - runs[k][1] < runs[at + 1][0] - runs[at][1]) at = k;
      }
      runs.splice(at, 2, [runs[at][0], runs[at + 1][1]]);
    }
    return runs;
  }

  // A field on `canvas` (its size, its place in the stacking order). With
  // `strips`, the particles are drawn instead on canvases of its own laid
  // over just the parts that the boxes `coverIds` leave uncovered, so that
  // what a frame changes on them can be kept to a few rectangles (see
  // clearStrips). Each strip holds the field's pixels at their own place, so
  // the look is the same.
  function startParticles(canvas, count, coverIds, strips) {
    var ctx = canvas && typeof canvas.getContext === "function" ? canvas.getContext("2d") : null;
    if (!ctx) return;
    var w = 0;
    var h = 0;
    var ratio = 1;
    var particles = [];
    // Where the field is drawn: the canvas itself, or its strips. Each
    // keeps the glow boxes drawn on it in the last frame: clearing just these
    // leaves it as a full clear would, and damages only where particles were.
    var surfaces = [];

    function surface(el, context, rect) {
      return { el: el, ctx: context, rect: rect, drawn: [] };
    }

    // The strips for this frame's uncovered parts; one keeps its canvas
    // (and what it drew) while its rectangle stays.
    function placeStrips(boxes) {
      // Tall parts (the margins beside a box) are cut into pieces; bands are
      // a few rows already.
      var rects = [];
      uncovered(w, h, boxes).forEach(function (r) {
        var tall = r.bottom - r.top > r.right - r.left;
        var piece = tall ? STRIP_PIECE : r.bottom - r.top;
        for (var y = r.top; y < r.bottom; y += piece) {
          rects.push({ left: r.left, top: y, right: r.right, bottom: Math.min(r.bottom, y + piece), tall: tall });
        }
      });
      var placed = [];
      var after = canvas;
      for (var i = 0; i < rects.length; i++) {
        var r = rects[i];
        var s = surfaces[i];
        if (!s) {
          var el = document.createElement("canvas");
          el.className = "bg-particles-strip";
          el.setAttribute("aria-hidden", "true");
          var stripCtx = el.getContext("2d");
          if (!stripCtx) break;
          s = surface(el, stripCtx, null);
        }
        var same = s.rect && s.rect.left === r.left && s.rect.top === r.top && s.rect.right === r.right &&
          s.rect.bottom === r.bottom;
        if (!same) {
          s.rect = r;
          s.el.style.left = r.left + "px";
          s.el.style.top = r.top + "px";
          s.el.style.width = r.right - r.left + "px";
          s.el.style.height = r.bottom - r.top + "px";
          s.el.width = Math.round((r.right - r.left) * ratio);
          s.el.height = Math.round((r.bottom - r.top) * ratio);
          // Field coordinates: the strip's corner lies at (left, top).
          s.ctx.setTransform(ratio, 0, 0, ratio, r.left ? -r.left * ratio : 0, r.top ? -r.top * ratio : 0);
          s.drawn = [];
        }
        if (s.el.previousSibling !== after && after.parentNode) after.parentNode.insertBefore(s.el, after.nextSibling);
        after = s.el;
        placed.push(s);
      }
      for (var k = placed.length; k < surfaces.length; k++) surfaces[k].el.remove();
      surfaces = placed;
    }

    // Without compositing the engine repaints, for each of a canvas's
    // drawing calls, the rectangle it touched, and once a frame's changes
    // come as more than ten rectangles it repaints their whole bounding box
    // instead: the window. What a frame clears is shaped to stay few: a
    // band (a part wider than tall, a few rows) is cleared whole once drawn
    // on, and the pieces of the tall parts beside the boxes are cleared row
    // for row, the same rows on all of them (so each side makes one
    // rectangle per run of rows), in at most MAX_RUNS runs. A run covers
    // just the rows drawn in the last frame or to be drawn in this one.
    function tall(on) {
      return on.rect.tall === true;
    }

    function clearBoxes(on) {
      for (var k = 0; k < on.drawn.length; k++) {
        var b = on.drawn[k];
        on.ctx.clearRect(b[0], b[1], b[2], b[3]);
      }
    }

    function clearStrips(next) {
      var spans = [];
      for (var n = 0; n < surfaces.length; n++) {
        var on = surfaces[n];
        if (!tall(on)) {
          if (on.drawn.length) {
            on.ctx.clearRect(on.rect.left, on.rect.top, on.rect.right - on.rect.left, on.rect.bottom - on.rect.top);
          }
          continue;
        }
        var boxes = on.drawn.concat(next[n].map(function (d) { return d.box; }));
        for (var k = 0; k < boxes.length; k++) {
          var top = Math.max(boxes[k][1], on.rect.top);
          var bottom = Math.min(boxes[k][1] + boxes[k][3], on.rect.bottom);
          if (top < bottom) spans.push([top, bottom]);
        }
      }
      var runs = rowRuns(spans, MAX_RUNS);
      for (var m = 0; m < surfaces.length; m++) {
        var strip = surfaces[m];
        if (!tall(strip)) continue;
        for (var r = 0; r < runs.length; r++) {
          var from = Math.max(runs[r][0], strip.rect.top);
          var to = Math.min(runs[r][1], strip.rect.bottom);
          if (from < to) strip.ctx.clearRect(strip.rect.left, from, strip.rect.right - strip.rect.left, to - from);
        }
      }
    }

    // Backing store in device pixels, drawing in CSS pixels.
    function resize() {
      ratio = window.devicePixelRatio || 1;
      w = canvas.clientWidth;
      h = canvas.clientHeight;
      if (strips) {
        // New sizes for every strip at the next frame.
        for (var s = 0; s < surfaces.length; s++) surfaces[s].rect = null;
      } else {
        canvas.width = Math.round(w * ratio);
        canvas.height = Math.round(h * ratio);
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        surfaces = [surface(canvas, ctx, { left: 0, top: 0, right: w, bottom: h })];
      }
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
        for (var e = 0; e < surfaces.length; e++) if (surfaces[e].el !== canvas) surfaces[e].el.remove();
        return;
      }
      // Capped so a long pause in frames (hidden window) does not make them jump.
      var dt = Math.min((now - last) / 1000, 0.1);
      last = now;
      var t = now / 1000;
      var boxes = covers();
      if (strips) placeStrips(boxes);
      // Every particle moves first: what a frame clears depends on where they go.
      var shown = [];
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
        shown.push({ p: p, box: [x0, y0, x1 - x0, y1 - y0] });
      }
      var next = surfaces.map(function (on) {
        return shown.filter(function (d) {
          var b = d.box;
          return b[0] < on.rect.right && b[0] + b[2] > on.rect.left && b[1] < on.rect.bottom && b[1] + b[3] > on.rect.top;
        });
      });
      if (strips) clearStrips(next);
      else clearBoxes(surfaces[0]);
      for (var n = 0; n < surfaces.length; n++) {
        var on = surfaces[n];
        on.drawn = next[n].map(function (d) { return d.box; });
        for (var k = 0; k < next[n].length; k++) {
          var q = next[n][k].p;
          var alpha = 0.45 + 0.35 * Math.sin(1.6 * t + q.phase);
          var rgb = q.purple ? "176,108,255" : "0,229,255";
          on.ctx.shadowBlur = 4 * q.r;
          on.ctx.shadowColor = "rgba(" + rgb + ",1)";
          on.ctx.fillStyle = "rgba(" + rgb + "," + alpha + ")";
          on.ctx.beginPath();
          on.ctx.arc(q.x, q.y, q.r, 0, Math.PI * 2);
          on.ctx.fill();
        }
        // The engine counts a clear as drawn with the context's shadow, so
        // the next frame's clears would reach past their rows.
        if (next[n].length) on.ctx.shadowBlur = 0;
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
  startParticles(document.getElementById("bgParticles"), 60, ["intro", "portalHeader", "viewerPanel"], true);
  startParticles(document.getElementById("introParticles"), 80, [], false);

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
