// The operating system's constants, filled in by the shell at start. Frozen
// on the first read, like the bridge and the page interface are made: a
// getter without a setter that cannot be redefined, the same object at every
// read.
(() => {
  "use strict";
  const freeze = Object.freeze;
  const constants = __VELQUINOR_OS__;
  let frozen;
  Object.defineProperty(window, "velquinorOs", {
    get: () => (frozen ??= freeze(constants)),
    enumerable: false,
    configurable: false,
  });
})();
