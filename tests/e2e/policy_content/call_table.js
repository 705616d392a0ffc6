// Runs the table of bridge calls the test portal serves at /calls, in order,
// and reports every answer (POST /report?what=table). A step is
//   {"key": "plugin:facility|command", "args": {...}, "save": "name"}
// where a string argument "$name" (or "$name.field", "$name.0") stands for
// what an earlier step saved. Without a table at /calls the page does nothing.
(async () => {
  const site = document.querySelector("meta[name=site]")?.content ?? "";
  let table;
  try {
    const answer = await fetch(site + "/calls", { cache: "no-store" });
    if (!answer.ok) return;
    table = await answer.json();
  } catch {
    return;
  }
  const saved = {};
  const lookup = (text) => {
    const [name, ...path] = text.slice(1).split(".");
    return path.reduce((value, part) => (value == null ? value : value[part]), saved[name]);
  };
  const fill = (value) => {
    if (typeof value === "string" && value.startsWith("$")) return lookup(value);
    if (Array.isArray(value)) return value.map(fill);
    if (value && typeof value === "object")
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
    return value;
  };
  const answers = [];
  for (const step of table.steps) {
    let answer;
    try {
      answer = { ok: await window.velquinorBridge.invoke(step.key, fill(step.args ?? {})) };
      if (step.save) saved[step.save] = answer.ok;
    } catch (error) {
      answer = { error: String(error) };
    }
    answers.push(answer);
  }
  fetch(site + "/report?what=table", { method: "POST", mode: "no-cors", cache: "no-store", body: JSON.stringify(answers) });
})();
