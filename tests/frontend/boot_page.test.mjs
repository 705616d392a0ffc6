// The boot page's script, run alone against a small stand-in for the DOM, the
// network and the clock: the progress it shows, the retry series, the time-out
// of each attempt, the offline view and its button.
//
//   VELQUINOR_BOOT_PAGE=<the packaged index.html> VELQUINOR_PORTAL_APP_HOST=<host> node --test
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const pagePath = process.env.VELQUINOR_BOOT_PAGE;
const host = process.env.VELQUINOR_PORTAL_APP_HOST;
assert.ok(pagePath && host, "VELQUINOR_BOOT_PAGE and VELQUINOR_PORTAL_APP_HOST must be set");

const html = readFileSync(pagePath, "utf8");
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
assert.equal(scripts.length, 1, "the page has one inline script");
const script = scripts[0];

const SITE = `https://${host}`;
const GIRIS = `${SITE}/play`;

function textOf(id) {
  const m = html.match(new RegExp(`id="${id}">([^<]*)<`));
  assert.ok(m, `no element with id ${id}`);
  return m[1];
}

// Lets the promise callbacks that are due run (the clock itself is mocked).
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Loads the page script. `network` decides each probe: "fail" rejects at
// once, "hang" never answers (only the abort ends it), a number answers with
// that status. `hash` is the fragment the page was opened with.
function loadPage(t, network, hash = "") {
  t.mock.timers.enable({ apis: ["setTimeout"] });

  const statusTexts = [];
  const durum = {
    _text: textOf("durum"),
    get textContent() { return this._text; },
    set textContent(v) { this._text = v; statusTexts.push(v); },
  };
  const classes = new Set(["hata"]);
  const elements = {
    dolgu: { style: { width: "" } },
    durum,
    yuzde: { textContent: textOf("yuzde") },
    hata: {
      classList: {
        add: (c) => classes.add(c),
        remove: (c) => classes.delete(c),
        contains: (c) => classes.has(c),
      },
    },
  };
  const listeners = [];
  const button = { addEventListener: (type, fn) => listeners.push({ type, fn }) };
  const document = {
    getElementById: (id) => elements[id] ?? null,
    querySelector: (selector) => (selector === "#hata button" ? button : null),
  };

  const probes = [];
  function fetch(url, options) {
    const probe = { url, options, aborted: false };
    probes.push(probe);
    return new Promise((resolve, reject) => {
      options.signal.addEventListener("abort", () => {
        probe.aborted = true;
        reject(new DOMException("The operation was aborted.", "AbortError"));
      });
      const answer = typeof network === "function" ? network(probes.length) : network;
      if (answer === "fail") reject(new TypeError("Failed to fetch"));
      else if (typeof answer === "number") resolve({ type: "opaque", status: answer, ok: false });
    });
  }

  // The page's timers run on the mocked clock; their due times are noted so
  // that the clock can be moved from one to the next.
  let now = 0;
  const due = new Map();
  const pageSetTimeout = (fn, ms = 0, ...args) => {
    const id = setTimeout(() => {
      due.delete(id);
      fn(...args);
    }, ms);
    due.set(id, now + ms);
    return id;
  };
  const pageClearTimeout = (id) => {
    due.delete(id);
    clearTimeout(id);
  };

  const replaced = [];
  const context = vm.createContext({
    document,
    fetch,
    AbortController,
    setTimeout: pageSetTimeout,
    clearTimeout: pageClearTimeout,
    location: { hash, replace: (url) => replaced.push(url) },
  });
  const before = view();
  vm.runInContext(script, context);

  function view() {
    return {
      fill: elements.dolgu.style.width,
      percent: elements.yuzde.textContent,
      status: elements.durum.textContent,
      offline: classes.has("acik"),
    };
  }
  return {
    before,
    view,
    probes,
    replaced,
    statusTexts,
    context,
    press: () => listeners.filter((l) => l.type === "click").forEach((l) => l.fn({})),
    // Moves the clock on by ms, stopping at each timer on the way so that the
    // promise callbacks it leads to run (and set their timers) in time.
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (;;) {
        const next = Math.min(end, ...[...due.values()].filter((d) => d <= end));
        const step = next - now;
        now = next; // the timers that fire now set theirs from here
        t.mock.timers.tick(step);
        await settle();
        if (now === end && ![...due.values()].some((d) => d <= end)) return;
      }
    },
  };
}

const attempting = { fill: "15%", percent: "%15", status: "Sunucuya bağlanılıyor…", offline: false };
const retrying = (n) => ({ fill: "20%", percent: "%20", status: `Tekrar deneniyor… (${n}/4)`, offline: false });
const offline = { fill: "0%", percent: "%0", status: "Bağlantı kurulamadı", offline: true };
const series = [
  "Sunucuya bağlanılıyor…", "Tekrar deneniyor… (1/4)",
  "Sunucuya bağlanılıyor…", "Tekrar deneniyor… (2/4)",
  "Sunucuya bağlanılıyor…", "Tekrar deneniyor… (3/4)",
  "Sunucuya bağlanılıyor…", "Bağlantı kurulamadı",
];

test("the page's texts and constants", (t) => {
  assert.match(html, /<p>İnternet bağlantısı kurulamadı\.<br>Bağlantını kontrol edip tekrar dene\.<\/p>/);
  assert.match(html, /<button type="button">Tekrar dene<\/button>/);
  assert.doesNotMatch(html, /\.\.\./, "the ellipsis is the single character U+2026");

  const page = loadPage(t, "hang");
  const value = (name) => vm.runInContext(name, page.context);
  assert.equal(value("SITE"), SITE);
  assert.equal(value("SAGLIK"), "/api/ping");
  assert.equal(value("GIRIS"), GIRIS);
  assert.equal(value("enCok"), 4);
  assert.equal(value("ASIM_MS"), 25000);
});

test("starts one no-cors probe of /api/ping as soon as it runs", (t) => {
  const page = loadPage(t, "hang");
  assert.deepEqual(page.before, { fill: "", percent: "%0", status: "Başlatılıyor…", offline: false });
  assert.deepEqual(page.view(), attempting);
  assert.equal(page.probes.length, 1);
  const [probe] = page.probes;
  assert.equal(probe.url, `${SITE}/api/ping`);
  assert.equal(probe.options.mode, "no-cors");
  assert.equal(probe.options.method, undefined, "a plain GET");
  assert.ok(probe.options.signal);
});

for (const status of [200, 404, 500]) {
  test(`an answer with status ${status} leads to the game entry page`, async (t) => {
    const page = loadPage(t, status);
    await page.advance(0);
    assert.deepEqual(page.view(), { fill: "80%", percent: "%80", status: "Uygulama hazırlanıyor…", offline: false });
    await page.advance(149);
    assert.deepEqual(page.replaced, []);
    await page.advance(1);
    assert.deepEqual(page.view(), { fill: "100%", percent: "%100", status: "Hazır", offline: false });
    assert.deepEqual(page.replaced, [GIRIS]);
    // The time-out was cleared: nothing is aborted later, nothing else happens.
    await page.advance(30000);
    assert.equal(page.probes[0].aborted, false);
    assert.equal(page.probes.length, 1);
    assert.deepEqual(page.replaced, [GIRIS]);
  });
}

test("without a network the offline view shows after three pauses of 2 s", async (t) => {
  const page = loadPage(t, "fail");
  await page.advance(0);
  assert.deepEqual(page.view(), retrying(1));
  await page.advance(1999);
  assert.equal(page.probes.length, 1);
  await page.advance(1);
  assert.equal(page.probes.length, 2);
  assert.deepEqual(page.view(), retrying(2));
  await page.advance(3999);
  assert.deepEqual(page.view(), retrying(3));
  await page.advance(1);
  assert.deepEqual(page.view(), offline);
  assert.equal(page.probes.length, 4);
  assert.deepEqual(page.statusTexts, series);
  // The series is over: no fifth attempt comes by itself.
  await page.advance(60000);
  assert.equal(page.probes.length, 4);
  assert.deepEqual(page.replaced, []);
});

test("each hanging attempt is cut at 25 s; the offline view shows after 106 s", async (t) => {
  const page = loadPage(t, "hang");
  await page.advance(24999);
  assert.equal(page.probes[0].aborted, false);
  assert.deepEqual(page.view(), attempting);
  await page.advance(1);
  assert.equal(page.probes[0].aborted, true);
  assert.deepEqual(page.view(), retrying(1));

  await page.advance(106000 - 25000 - 1);
  assert.equal(page.probes.length, 4);
  assert.equal(page.view().offline, false);
  await page.advance(1);
  assert.deepEqual(page.view(), offline);
  assert.ok(page.probes.every((p) => p.aborted));
  assert.deepEqual(page.statusTexts, series);
});

test("the button starts a new series that counts from 1 again", async (t) => {
  const page = loadPage(t, "fail");
  await page.advance(6000);
  assert.deepEqual(page.view(), offline);

  page.press();
  assert.deepEqual(page.view(), attempting);
  assert.equal(page.probes.length, 5);
  await page.advance(0);
  assert.deepEqual(page.view(), retrying(1));
  await page.advance(6000);
  assert.deepEqual(page.view(), offline);
  assert.equal(page.probes.length, 8);
  assert.deepEqual(page.statusTexts, [...series, ...series]);
});

test("success on the third attempt goes on without the offline view", async (t) => {
  const page = loadPage(t, (attempt) => (attempt < 3 ? "fail" : 200));
  await page.advance(4000);
  assert.deepEqual(page.view(), { fill: "80%", percent: "%80", status: "Uygulama hazırlanıyor…", offline: false });
  await page.advance(150);
  assert.deepEqual(page.replaced, [GIRIS]);
  assert.deepEqual(page.statusTexts, [
    "Sunucuya bağlanılıyor…", "Tekrar deneniyor… (1/4)",
    "Sunucuya bağlanılıyor…", "Tekrar deneniyor… (2/4)",
    "Sunucuya bağlanılıyor…", "Uygulama hazırlanıyor…", "Hazır",
  ]);
});

test("opened as #cevrimdisi it shows the offline view and waits for the button", async (t) => {
  const page = loadPage(t, 200, "#cevrimdisi");
  await page.advance(60000);
  assert.deepEqual(page.view(), offline);
  assert.equal(page.probes.length, 0);
  assert.deepEqual(page.replaced, []);

  page.press();
  assert.equal(page.probes.length, 1);
  await page.advance(150);
  assert.deepEqual(page.replaced, [GIRIS]);
});

test("any other fragment starts the probe as usual", async (t) => {
  const page = loadPage(t, 200, "#baska");
  assert.equal(page.probes.length, 1);
  await page.advance(150);
  assert.deepEqual(page.replaced, [GIRIS]);
});
