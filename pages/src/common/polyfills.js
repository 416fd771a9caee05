// The pages run in QtWebEngine 5.15 (Chromium 87). esbuild lowers syntax
// only; library calls newer than that engine are filled in here. Imported
// first by every page entry.

// The bundle has been compiled and starts to run (read by the benchmarks).
performance.mark('page:script');

function define(target, name, value) {
  if (target && !(name in target)) {
    Object.defineProperty(target, name, {
      value,
      writable: true,
      configurable: true,
      enumerable: false,
    });
  }
}

// Blockly's workspace comments ask for it (Chrome 105).
if (typeof Element !== 'undefined') {
  define(Element.prototype, 'checkVisibility', function checkVisibility() {
    if (!this.isConnected) return false;
    const style = getComputedStyle(this);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
    return this.getClientRects().length > 0;
  });
}

function at(index) {
  const len = this.length;
  let i = Math.trunc(index) || 0;
  if (i < 0) i += len;
  return i < 0 || i >= len ? undefined : this[i];
}
define(Array.prototype, 'at', at);
define(String.prototype, 'at', at);
for (const T of [typeof Int8Array !== 'undefined' && Object.getPrototypeOf(Int8Array.prototype)]) {
  define(T, 'at', at);
}

define(Array.prototype, 'findLast', function findLast(fn, thisArg) {
  for (let i = this.length - 1; i >= 0; i--) {
    if (fn.call(thisArg, this[i], i, this)) return this[i];
  }
  return undefined;
});
define(Array.prototype, 'findLastIndex', function findLastIndex(fn, thisArg) {
  for (let i = this.length - 1; i >= 0; i--) {
    if (fn.call(thisArg, this[i], i, this)) return i;
  }
  return -1;
});
define(Array.prototype, 'toSorted', function toSorted(cmp) {
  return Array.prototype.slice.call(this).sort(cmp);
});
define(Array.prototype, 'toReversed', function toReversed() {
  return Array.prototype.slice.call(this).reverse();
});

define(Object, 'hasOwn', function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
});
