// Runs in the shell's own script world of the top-level document, where the
// page can neither see nor replace anything: carries the page's calls to the
// shell together with the document's address, and the answers back.
//
// A call is the page's frame ({"id", "key", "document", "cmd"} as JSON), a
// line feed, and its arguments as JSON. What a page sends is judged here
// before it reaches the shell: a call over the size limits, or beyond the
// calls this document may have in flight, is answered with a refusal at once
// and never crosses over. The shell keeps the same limits.
(() => {
  "use strict";
  // Looked up at the first call: the engine builds a world's handler
  // namespace on first use, and most documents never call.
  let handler;
  const doc = document;
  const MAX_FRAME = 64 * 1024; // characters of the frame
  const MAX_CALL = 16 * 1024 * 1024; // characters of the whole call
  const MAX_IN_FLIGHT = 64; // calls sent and not yet answered
  const MAX_IN_FLIGHT_CHARS = 32 * 1024 * 1024;
  let inFlight = 0;
  let inFlightChars = 0;

  const answer = (text) => doc.dispatchEvent(new CustomEvent("velquinor:answer", { detail: text }));

  // A refused call is answered when its frame names an id the usual way:
  // {"id": then 1 to 15 digits and a comma. Read without a regular
  // expression, whose mere presence in this script costs every document the
  // engine's expression parser.
  const refuse = (call, text) => {
    const head = '{"id":';
    if (!call.startsWith(head)) return;
    let end = head.length;
    while (end < head.length + 15 && call[end] >= "0" && call[end] <= "9") end += 1;
    if (end === head.length || call[end] !== ",") return;
    answer(JSON.stringify({ id: Number(call.slice(head.length, end)), ok: false, value: text }));
  };

  doc.addEventListener("velquinor:call", (event) => {
    const call = event.detail;
    if (typeof call !== "string") return;
    if (call.length > MAX_CALL) return refuse(call, "call refused: it is larger than 16 MiB");
    const split = call.indexOf("\n");
    if (split < 0) return;
    if (split > MAX_FRAME) return refuse(call, "call refused: its frame is larger than 64 KiB");
    if (inFlight >= MAX_IN_FLIGHT || inFlightChars + call.length > MAX_IN_FLIGHT_CHARS)
      return refuse(call, "call refused: too many calls of this page are waiting for an answer");
    inFlight += 1;
    inFlightChars += call.length;
    const settled = () => {
      inFlight -= 1;
      inFlightChars -= call.length;
    };
    const message = {
      frame: call.slice(0, split).toWellFormed(),
      args: call.slice(split + 1).toWellFormed(),
      url: doc.URL,
    };
    handler ??= window.webkit.messageHandlers.velquinor;
    handler.postMessage(message).then(
      (text) => {
        settled();
        // An empty answer is a dropped call: the page's promise never settles.
        if (typeof text === "string" && text !== "") answer(text);
      },
      settled,
    );
  });
})();
