// The operating system's constants, filled in by the shell at start.
(() => {
  "use strict";
  Object.defineProperty(window, "velquinorOs", {
    value: Object.freeze(__VELQUINOR_OS__),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
