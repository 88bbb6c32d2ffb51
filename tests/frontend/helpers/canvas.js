"use strict";
// jsdom has no canvas. This stub gives every <canvas> a recording 2D context
// with a working ImageData, and lets a test choose the canvases' CSS size
// (jsdom does no layout, so clientWidth/clientHeight are otherwise 0).

const RECORDED_METHODS = [
  "arc", "arcTo", "beginPath", "clearRect", "clip", "closePath", "drawImage", "fill", "fillRect", "fillText",
  "lineTo", "moveTo", "putImageData", "rect", "resetTransform", "restore", "save", "scale", "setTransform",
  "stroke", "strokeRect", "translate"
];
const RECORDED_PROPERTIES = [
  "fillStyle", "strokeStyle", "shadowBlur", "shadowColor", "shadowOffsetX", "shadowOffsetY", "globalAlpha",
  "globalCompositeOperation", "lineWidth", "font"
];

class FakeImageData {
  constructor(a, b, c) {
    if (typeof a === "number") {
      this.width = a;
      this.height = b;
      this.data = new Uint8ClampedArray(a * b * 4);
    } else {
      this.data = a;
      this.width = b;
      this.height = c === undefined ? a.length / 4 / b : c;
    }
  }
}

class RecordingContext {
  constructor(canvas, attributes) {
    this.canvas = canvas;
    this.attributes = attributes;
    // Every method call and property write, in order: [name, ...args] or ["set", name, value].
    this.calls = [];
    this.state = {};
  }
  createImageData(width, height) {
    this.calls.push(["createImageData", width, height]);
    return new FakeImageData(width, height);
  }
  getImageData(x, y, width, height) {
    this.calls.push(["getImageData", x, y, width, height]);
    return new FakeImageData(width, height);
  }
  // The calls of one name, without the name.
  callsOf(name) {
    return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  }
  reset() {
    this.calls.length = 0;
  }
}
for (const name of RECORDED_METHODS) {
  RecordingContext.prototype[name] = function (...args) {
    this.calls.push([name, ...args]);
  };
}
for (const name of RECORDED_PROPERTIES) {
  Object.defineProperty(RecordingContext.prototype, name, {
    get() { return this.state[name]; },
    set(value) {
      this.state[name] = value;
      this.calls.push(["set", name, value]);
    }
  });
}

// Installs the stub on a jsdom window (call it from beforeParse).
// size: { width, height }, read on every access, so a test may change it
// before dispatching "resize". Returns the registry of contexts.
function installCanvasStub(window, size) {
  const contexts = new Map();
  const getContextCalls = [];
  window.ImageData = FakeImageData;
  const proto = window.HTMLCanvasElement.prototype;
  proto.getContext = function (type, attributes) {
    getContextCalls.push({ canvas: this, type, attributes });
    if (type !== "2d") return null;
    let ctx = contexts.get(this);
    if (!ctx) {
      ctx = new RecordingContext(this, attributes);
      contexts.set(this, ctx);
    }
    return ctx;
  };
  Object.defineProperty(proto, "clientWidth", { configurable: true, get() { return size.width; } });
  Object.defineProperty(proto, "clientHeight", { configurable: true, get() { return size.height; } });
  return {
    getContextCalls,
    contextOf(canvas) { return contexts.get(canvas); }
  };
}

module.exports = { installCanvasStub, RecordingContext, FakeImageData };
