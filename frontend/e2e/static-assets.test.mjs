import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { FakeCore } from "./fake-core.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

// The picture at a path as the page's origin serves it: its format by its first bytes, and its size
// as the page decodes it (the page may load images from its origin, not fetch them).
async function imageFacts(page, path) {
  const response = await fetch(new URL(path, page.url()));
  const bytes = Buffer.from(await response.arrayBuffer());
  const format = bytes.subarray(0, 4).toString("latin1") === "RIFF" && bytes.subarray(8, 12).toString("latin1") === "WEBP"
    ? "webp"
    : bytes.subarray(1, 4).toString("latin1") === "PNG"
      ? "png"
      : bytes.toString("utf8", 0, 4) === "<svg"
        ? "svg"
        : "other";
  const size = await page.evaluate(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    return { width: image.naturalWidth, height: image.naturalHeight };
  }, path);
  return { status: response.status, format, ...size };
}

const shownArt = (page) => page.locator(".sign-in-art img").getAttribute("src");

test("the pictures are served from the page's origin at their sizes, and the sign-in screen follows the theme", async () => {
  const core = new FakeCore({ account: { account: null } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".sign-in-art img");

  const portraits = [
    "/images/onboarding-permissions.webp",
    "/images/onboarding-permissions-dark.webp",
    "/images/onboarding-stealth.webp",
    "/images/onboarding-stealth-dark.webp",
    "/images/sign-in-art.webp",
    "/images/sign-in-art-dark-charcoal.webp",
  ];
  for (const path of portraits) {
    assert.deepEqual(await imageFacts(page, path), { status: 200, format: "webp", width: 1024, height: 1536 }, path);
  }
  assert.deepEqual(await imageFacts(page, "/images/providers/google.png"), { status: 200, format: "png", width: 200, height: 204 });
  for (const path of ["/images/providers/apple.svg", "/images/providers/microsoft.svg"]) {
    const facts = await imageFacts(page, path);
    assert.equal(facts.status, 200, path);
    assert.equal(facts.format, "svg", path);
  }
  for (const note of ["/images/providers/README.md", "/images/onboarding-art.md"]) {
    assert.equal((await fetch(new URL(note, page.url()))).status, 200, note);
  }

  // The marks on the icon-only buttons; the Apple mark turns white in the dark theme only.
  const marks = await page.locator(".sign-in-provider-icon img").evaluateAll((images) =>
    images.map((image) => ({ src: image.getAttribute("src"), alt: image.alt, loaded: image.naturalWidth > 0 })),
  );
  assert.deepEqual(marks, [
    { src: "/images/providers/google.png", alt: "", loaded: true },
    { src: "/images/providers/apple.svg", alt: "", loaded: true },
    { src: "/images/providers/microsoft.svg", alt: "", loaded: true },
  ]);
  const appleFilter = () => page.locator(".sign-in-provider-icon.is-apple img").evaluate((image) => getComputedStyle(image).filter);
  const microsoftFilter = () => page.locator(".sign-in-provider-icon.is-azure img").evaluate((image) => getComputedStyle(image).filter);
  assert.equal(await shownArt(page), "/images/sign-in-art.webp");
  assert.equal(await appleFilter(), "none");

  // Switching the theme swaps the illustration at once.
  await page.emulateMedia({ colorScheme: "dark" });
  await waitFor(async () => (await shownArt(page)) === "/images/sign-in-art-dark-charcoal.webp");
  assert.equal(await appleFilter(), "invert(1)");
  assert.equal(await microsoftFilter(), "none");
  await waitFor(() => page.locator(".sign-in-art img").evaluate((image) => image.complete && image.naturalWidth === 1024));
  await page.screenshot({ path: join(resultsDir, "sign-in-dark-art.png") });
  assert.deepEqual(main.problems, []);
  assert.deepEqual(await main.violations(), []);
});

test("the About window shows the dark icon in the dark theme and the light one in the light theme", async () => {
  const core = new FakeCore();
  for (const [scheme, shown] of [
    ["dark", ".app-icon-dark"],
    ["light", ".app-icon-light"],
  ]) {
    const about = await openWindow(harness, core, "about", { viewport: { width: 320, height: 270 }, colorScheme: scheme });
    const icon = about.page.locator(shown);
    await icon.waitFor();
    const image = await icon.evaluate((element) => getComputedStyle(element).backgroundImage);
    const name = shown === ".app-icon-dark" ? "app-icon-dark" : "app-icon-light";
    assert.match(image, new RegExp(`/assets/${name}-[\\w-]+\\.png`), scheme);
    const url = image.slice(5, -2);
    assert.deepEqual(await imageFacts(about.page, url), { status: 200, format: "png", width: 256, height: 256 });
    await about.context.close();
  }
});

test("the six demo recordings are served as 16 kHz mono WAVs whose digests the provenance file names", async () => {
  const core = new FakeCore({ account: { account: null } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const get = async (path) => {
    const response = await fetch(new URL(path, page.url()));
    assert.equal(response.status, 200, path);
    return Buffer.from(await response.arrayBuffer());
  };
  const provenance = JSON.parse((await get("/listen-demo/provenance.json")).toString("utf8"));
  const names = ["introduction", "priorities", "feedback"].flatMap((topic) => [`en-${topic}.wav`, `ru-${topic}.wav`]);
  assert.deepEqual(Object.keys(provenance.files).sort(), [...names].sort());
  for (const name of names) {
    const wav = await get(`/listen-demo/${name}`);
    assert.equal(createHash("sha256").update(wav).digest("hex"), provenance.files[name], name);
    // Exactly two chunks: a 16-byte "fmt " (PCM, mono, 16 kHz, 16 bits) and "data" after a 44-byte header.
    assert.equal(wav.toString("latin1", 0, 4), "RIFF", name);
    assert.equal(wav.readUInt32LE(4), wav.length - 8, name);
    assert.equal(wav.toString("latin1", 8, 16), "WAVEfmt ", name);
    assert.deepEqual(
      [wav.readUInt32LE(16), wav.readUInt16LE(20), wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt32LE(28), wav.readUInt16LE(32), wav.readUInt16LE(34)],
      [16, 1, 1, 16000, 32000, 2, 16],
      name,
    );
    assert.equal(wav.toString("latin1", 36, 40), "data", name);
    const samples = wav.readUInt32LE(40) / 2;
    assert.equal(44 + samples * 2, wav.length, name);
    assert.equal(samples % 800, 0, name);
    const lastSecond = wav.subarray(wav.length - 32000);
    assert.ok(lastSecond.every((byte) => byte === 0), `${name}: the last second is silent`);
    assert.ok(wav.subarray(44, wav.length - 32000).some((byte) => byte !== 0), `${name}: there is speech before it`);
  }
  assert.deepEqual(main.problems, []);
});
