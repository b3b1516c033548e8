import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { CommandError, FakeCore } from "./fake-core.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const debugBuild = { debug_backend_status: () => ({ selected: "production", local_available: false, local_active: false }) };

async function openDebug(core) {
  const settings = await openWindow(harness, core, "settings");
  const { page } = settings;
  await page.getByRole("tab", { name: "Debug" }).click();
  await page.locator(".ai-routing-panel").waitFor();
  return settings;
}

const group = (page, id) => page.locator(`.ai-routing-group[data-group-id="${id}"]`);

// Opens a select's list and checks its options once the list shows them (it opens, and an earlier
// list closes, a moment after the click).
async function expectOptions(page, combobox, expected) {
  await combobox.click();
  const texts = () => page.getByRole("option").allTextContents();
  await waitFor(async () => JSON.stringify(await texts()) === JSON.stringify(expected), { timeout: 5000 }).catch(() => undefined);
  assert.deepEqual(await texts(), expected);
}

async function choose(page, scope, name, option) {
  await scope.getByRole("combobox", { name }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

test("a release build shows no Debug tab and asks nothing of the providers", async () => {
  const core = new FakeCore();
  const settings = await openWindow(harness, core, "settings");
  await settings.page.waitForSelector(".settings-tabs");
  await waitFor(() => core.commands().includes("debug_backend_status"));
  assert.equal(await settings.page.getByRole("tab", { name: "Debug" }).count(), 0);
  assert.equal(core.commands().some((c) => c.startsWith("byok_") || c.startsWith("ai_routing_")), false);
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});

test("the own-key provider takes a key that is never shown back, lists its models and keeps the choice", async () => {
  const core = new FakeCore({ handlers: debugBuild });
  const settings = await openDebug(core);
  const { page } = settings;
  const panel = page.locator(".own-key-panel");
  const key = panel.getByLabel("API key", { exact: true });
  await key.waitFor();
  assert.equal(await key.getAttribute("type"), "password");
  assert.equal(await panel.getByRole("button", { name: "Load models" }).isDisabled(), true);

  await key.fill("  gsk_secret_value_123  ");
  await panel.getByRole("button", { name: "Save key" }).click();
  await panel.getByText("A key is stored for Groq. It is never shown; enter a new one to replace it.").waitFor();
  assert.equal(core.providers.keys.get("groq"), "gsk_secret_value_123");
  // The field is emptied and nothing of the key comes back into the page.
  assert.equal(await key.inputValue(), "");
  assert.equal((await page.content()).includes("gsk_secret"), false);
  for (const call of core.calls.filter((c) => c.command.startsWith("byok_") && c.command !== "byok_save_api_key")) {
    assert.equal(JSON.stringify(call.args).includes("gsk_secret"), false);
  }

  await panel.getByRole("button", { name: "Load models" }).click();
  await choose(page, panel, "Model", "llama-4");
  await waitFor(() => core.providers.selected.get("groq") === "llama-4");
  assert.equal(await panel.getByRole("combobox", { name: "Reasoning effort" }).count(), 0);
  await choose(page, panel, "Model", "qwen3");
  await choose(page, panel, "Reasoning effort", "none");
  await waitFor(() => core.providers.efforts.get("groq/qwen3") === "none");

  // Another provider starts without a key; its refusal is shown as the core wrote it.
  await choose(page, panel, "Provider", "OpenAI");
  await waitFor(() => core.providers.active === "openai");
  // The panel shows the new provider once the core's answer has arrived, not when the core has switched.
  await waitFor(async () => (await panel.getByRole("combobox", { name: "Provider" }).textContent()) === "OpenAI");
  assert.equal(await panel.getByRole("button", { name: "Remove key" }).count(), 0);
  await choose(page, panel, "Provider", "Groq");
  await panel.getByRole("button", { name: "Remove key" }).click();
  await waitFor(() => !core.providers.keys.has("groq"));
  core.handlers.byok_save_api_key = () => {
    throw new CommandError("Could not store the API key in the desktop's keyring");
  };
  await key.fill("another");
  await panel.getByRole("button", { name: "Save key" }).click();
  await panel.getByRole("alert").getByText("Could not store the API key in the desktop's keyring").waitFor();
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});

test("the routing panel shows the last capture, offers each model in one reasoning mode and saves with the revision", async () => {
  const core = new FakeCore({ handlers: debugBuild });
  const settings = await openDebug(core);
  const { page } = settings;
  const text = group(page, "text");
  await text.waitFor();

  // The last capture, with a missing duration and an upper-bound cost.
  await page.getByText("Last Capture diagnostics").click();
  assert.equal(await page.locator(".ai-routing-diagnostics p").textContent(), "— · ok");
  assert.deepEqual(await page.locator(".ai-routing-diagnostics li").allTextContents(), [
    "answer: groq / qwen3 · ok · 1.23 s · $0.00013",
    "review: openai / gpt-mini · skipped · — · ≤ $0.00420",
  ]);

  // A uniform group: its profile is selected and Apply waits for a change.
  assert.equal(await page.getByRole("heading", { name: "Text", exact: true }).count(), 1);
  assert.equal(await text.getByRole("combobox", { name: "Model" }).textContent(), "chat · qwen3");
  const apply = text.getByRole("button", { name: "Apply" });
  assert.equal(await apply.isDisabled(), true);
  // Two profiles differing only in reasoning are one option with a switch.
  await expectOptions(page, text.getByRole("combobox", { name: "Model" }), ["chat · qwen3", "chat · llama-4"]);
  await page.keyboard.press("Escape");
  const reasoning = text.getByRole("switch", { name: "Reasoning" });
  assert.equal(await reasoning.getAttribute("aria-checked"), "false");
  await reasoning.click();
  assert.equal(await apply.isDisabled(), false);
  await apply.click();
  await waitFor(() => core.commands().includes("ai_routing_save"));
  assert.deepEqual(core.calls.find((c) => c.command === "ai_routing_save").args, { group: "text", profileId: "groq-qwen-think", revision: 7 });
  await waitFor(async () => (await text.getByRole("switch", { name: "Reasoning" }).getAttribute("aria-checked")) === "true");
  assert.equal(await text.getByRole("button", { name: "Apply" }).isDisabled(), true);

  // A group whose first routes differ starts without a model; a profile without reasoning has no switch.
  const images = group(page, "images");
  assert.equal(await images.getByRole("combobox", { name: "Model" }).textContent(), "Choose a model");
  assert.equal(await images.getByRole("button", { name: "Apply" }).isDisabled(), true);
  await choose(page, images, "Model", "chat · llama-4");
  assert.equal(await images.getByRole("switch").count(), 0);
  // Switching the provider selects its first profile; output limits tell its twins apart.
  await choose(page, images, "Provider", "openai");
  assert.equal(await images.getByRole("combobox", { name: "Model" }).textContent(), "chat · gpt-mini · Output limit: 8192 tokens");
  await expectOptions(page, images.getByRole("combobox", { name: "Model" }), [
    "chat · gpt-mini · Output limit: 8192 tokens",
    "chat · gpt-mini · Output limit: 32768 tokens",
  ]);
  await page.keyboard.press("Escape");
  await choose(page, images, "Provider", "openrouter");
  assert.equal(await images.getByRole("combobox", { name: "Model" }).textContent(), "Auto (cheapest) · router");

  // A failed save keeps the pick and shows the core's text as it came.
  core.handlers.ai_routing_save = () => {
    throw new CommandError("AI_ROUTING_REVISION_CONFLICT");
  };
  await images.getByRole("button", { name: "Apply" }).click();
  await page.getByRole("alert").getByText("AI_ROUTING_REVISION_CONFLICT").waitFor();
  assert.equal(await images.getByRole("combobox", { name: "Model" }).textContent(), "Auto (cheapest) · router");
  await page.screenshot({ path: join(resultsDir, "settings-ai-routing.png") });
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});

test("a read-only record disables every control but Refresh", async () => {
  const core = new FakeCore({ handlers: debugBuild });
  core.providers.routing.editable = false;
  const settings = await openDebug(core);
  const { page } = settings;
  await page.getByText("Your account can view routes. Editing requires AI Routing access granted on the server.").waitFor();
  const text = group(page, "text");
  assert.equal(await text.getByRole("combobox", { name: "Provider" }).isDisabled(), true);
  assert.equal(await text.getByRole("combobox", { name: "Model" }).isDisabled(), true);
  assert.equal(await text.getByRole("switch", { name: "Reasoning" }).isDisabled(), true);
  const refresh = page.getByRole("button", { name: "Refresh" });
  assert.equal(await refresh.isDisabled(), false);
  core.providers.routing.editable = true;
  await refresh.click();
  await waitFor(async () => !(await text.getByRole("combobox", { name: "Model" }).isDisabled()));
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});
