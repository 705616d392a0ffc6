// What the engine would do on its own with input the page did not take, and
// a game window must not: put into every frame, after the page's own
// listeners have had the events (bubbling phase, on the window).
(() => {
  // A file or link dragged from another program and dropped on the window
  // would be loaded in it. A page's own drop target still gets it first.
  const take = (event) => { if (!event.defaultPrevented) event.preventDefault(); };
  window.addEventListener("dragover", take);
  window.addEventListener("drop", take);
  // The mouse's side buttons (back, forward) would walk the window's
  // history. The page still receives their events.
  window.addEventListener("mouseup", (event) => {
    if (event.button === 3 || event.button === 4) event.preventDefault();
  });
})();
