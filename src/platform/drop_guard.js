// A file or link dragged from another program and dropped on the window would
// make the engine load it in the frame. Put into every frame; it acts after
// the page's own listeners have had the events (bubbling phase, on the
// window), so a page's own drop target still gets the drop first.
(() => {
  const take = (event) => { if (!event.defaultPrevented) event.preventDefault(); };
  window.addEventListener("dragover", take);
  window.addEventListener("drop", take);
})();
