// The mouse's side buttons (back, forward) would walk the window's history.
// Put into every frame; it acts after the page's own listeners have had the
// event (bubbling phase, on the window), and the page still receives it.
(() => {
  window.addEventListener("mouseup", (event) => {
    if (event.button === 3 || event.button === 4) event.preventDefault();
  });
})();
