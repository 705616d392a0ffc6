// A file or link dragged from another program and dropped on the window
// would make the engine load it. Nothing handled the drag when the event
// comes back up to the window: the drop is taken here, and ends there. A
// page's own drop target still gets its events first. Put into every frame.
(() => {
  const take = (event) => { if (!event.defaultPrevented) event.preventDefault(); };
  window.addEventListener("dragover", take);
  window.addEventListener("drop", take);
})();
