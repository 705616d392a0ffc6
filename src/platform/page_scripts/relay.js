// Runs in the shell's own script world of the top-level document, where the
// page can neither see nor replace anything: carries the page's calls to the
// shell together with the document's address, and the answers back.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.velquinor;
  const doc = document;
  doc.addEventListener("velquinor:call", (event) => {
    const call = event.detail;
    if (typeof call !== "string") return;
    const message = JSON.stringify({ call: call.toWellFormed(), url: doc.URL });
    handler.postMessage(message).then(
      (answer) => {
        // An empty answer is a dropped call: the page's promise never settles.
        if (typeof answer === "string" && answer !== "")
          doc.dispatchEvent(new CustomEvent("velquinor:answer", { detail: answer }));
      },
      () => {},
    );
  });
})();
