import { after, before, test } from "node:test";
import assert from "node:assert/strict";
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

function oneSession(contextId = "ctx-a") {
  const now = new Date().toISOString();
  return {
    activeSessionId: "s1",
    orderInitialized: true,
    analysisBackfillVersion: 2,
    seededSessionIds: [],
    sessions: [{ id: "s1", title: "Interview prep", text: "", createdAt: now, updatedAt: now, contextId, readOnly: false }],
  };
}

async function openSidebar(core) {
  const main = await openWindow(harness, core, "main");
  const sidebar = main.page.locator(".workspace-context-sidebar");
  await waitFor(() => core.commands().includes("project_context_status"));
  await waitFor(async () => !(await sidebar.locator(".project-context-instructions").last().isDisabled()));
  return { ...main, sidebar };
}

const notice = (page) => page.locator(".workspace-mode-toast-message");
const presetTrigger = (sidebar) => sidebar.locator(".context-presets-selector");

test("presets are created, applied, renamed, duplicated and deleted, and edits follow the linked preset", async () => {
  const core = new FakeCore({
    sessions: oneSession(),
    context: { presets: [{ id: "preset-sales", name: "Sales call", context: { mode: "call", customInstructions: "Be brief" } }] },
  });
  const { page, sidebar, problems, context } = await openSidebar(core);
  assert.equal(await presetTrigger(sidebar).getAttribute("aria-label"), "Preset: Default");

  // Create: an existing name is refused in the dialog, which stays open; a new one is applied.
  await sidebar.getByRole("button", { name: "Create empty context preset" }).click();
  const dialog = page.getByRole("dialog");
  const name = dialog.getByRole("textbox", { name: "Preset name" });
  assert.equal(await name.getAttribute("maxlength"), "80");
  await name.fill("   ");
  assert.equal(await dialog.getByRole("button", { name: "Create" }).isDisabled(), true);
  await name.fill(" sales CALL ");
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.getByText("A preset with this name already exists").waitFor();
  await name.fill("  Product interview ");
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.waitFor({ state: "detached" });
  const created = core.context.presets.find((p) => p.name === "Product interview");
  assert.ok(created);
  assert.deepEqual(core.calls.find((c) => c.command === "context_preset_apply").args, { presetId: created.id, targetContextId: "ctx-a" });
  await waitFor(async () => (await presetTrigger(sidebar).getAttribute("aria-label")) === "Preset: Product interview");

  // Typing while linked to a custom preset writes into the preset.
  const instructions = sidebar.getByRole("textbox", { name: "Custom Instructions" });
  await instructions.fill("Focus on metrics");
  await waitFor(() => created.context.customInstructions === "Focus on metrics");
  assert.equal(core.calls.filter((c) => c.command === "context_preset_set_instructions").at(-1).args.presetId, created.id);

  // Choosing another preset right after typing saves the typing to the old preset first.
  await instructions.fill("Focus on metrics and growth");
  await presetTrigger(sidebar).click();
  await page.getByRole("menuitemcheckbox", { name: "Sales call" }).click();
  await waitFor(() => core.context.projects.get("ctx-a").presetId === "preset-sales");
  assert.equal(created.context.customInstructions, "Focus on metrics and growth");
  const order = core.commands().filter((c) => c === "context_preset_set_instructions" || c === "context_preset_apply");
  assert.deepEqual(order.slice(-2), ["context_preset_set_instructions", "context_preset_apply"]);
  await waitFor(async () => (await instructions.inputValue()) === "Be brief");
  assert.equal(await sidebar.getByRole("button", { name: "Call", exact: true }).getAttribute("aria-pressed"), "true");
  // The call mode has no job editor.
  assert.equal(await sidebar.locator(".job-context-editor").count(), 0);

  // Rename through the actions menu.
  await sidebar.getByRole("button", { name: "Manage Sales call" }).click();
  await page.getByRole("menuitem", { name: "Rename" }).click();
  const rename = page.getByRole("dialog");
  assert.equal(await rename.getByRole("textbox", { name: "Preset name" }).inputValue(), "Sales call");
  await rename.getByRole("textbox", { name: "Preset name" }).fill("Sales call EU");
  await rename.getByRole("button", { name: "Rename" }).click();
  await rename.waitFor({ state: "detached" });
  // Focus returns to the menu button that opened the dialog.
  await waitFor(() => page.evaluate(() => document.activeElement?.classList.contains("context-presets-actions-trigger") === true));
  await waitFor(async () => (await presetTrigger(sidebar).getAttribute("aria-label")) === "Preset: Sales call EU");

  // Duplicating the selected preset copies the project's current context and applies the copy.
  await sidebar.getByRole("button", { name: "Manage Sales call EU" }).click();
  await page.getByRole("menuitem", { name: "Duplicate" }).click();
  await waitFor(() => core.context.presets.some((p) => p.name === "Sales call EU copy"));
  const duplicate = core.calls.find((c) => c.command === "context_preset_duplicate").args;
  assert.deepEqual(duplicate, { presetId: "preset-sales", sourceContextId: "ctx-a" });
  await waitFor(async () => (await presetTrigger(sidebar).getAttribute("aria-label")) === "Preset: Sales call EU copy");

  // Deleting the selected preset detaches the project, whose context stays.
  await sidebar.getByRole("button", { name: "Manage Sales call EU copy" }).click();
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const confirm = page.getByRole("alertdialog");
  assert.equal(await confirm.getByRole("heading").textContent(), "Delete “Sales call EU copy”?");
  await confirm.getByRole("button", { name: "Delete" }).click();
  await confirm.waitFor({ state: "detached" });
  await waitFor(() => core.context.projects.get("ctx-a").presetId === null);
  assert.equal(core.context.presets.some((p) => p.name === "Sales call EU copy"), false);
  assert.equal(await instructions.inputValue(), "Be brief");
  await waitFor(async () => (await presetTrigger(sidebar).getAttribute("aria-label")) === "Preset: Default");

  // A preset that is not chosen is deleted from its row in the list, without being applied first;
  // the list holds the presets only, and the built-in one has no delete button.
  await sidebar.getByRole("button", { name: "Manage Default" }).waitFor();
  await presetTrigger(sidebar).click();
  assert.deepEqual(await page.getByRole("menuitemcheckbox").allTextContents(), ["Default", "Sales call EU", "Product interview"]);
  assert.equal(await page.getByRole("menuitem").count(), 0);
  assert.equal(await page.getByRole("button", { name: "Delete: Default" }).count(), 0);
  const applied = core.commands().filter((c) => c === "context_preset_apply").length;
  await page.getByRole("menuitemcheckbox", { name: "Product interview" }).hover();
  await page.getByRole("button", { name: "Delete: Product interview" }).click();
  const rowConfirm = page.getByRole("alertdialog");
  assert.equal(await rowConfirm.getByRole("heading").textContent(), "Delete “Product interview”?");
  assert.equal(await page.getByRole("menuitemcheckbox").count(), 0, "the list closed behind the dialog");
  await rowConfirm.getByRole("button", { name: "Delete" }).click();
  await rowConfirm.waitFor({ state: "detached" });
  await waitFor(() => !core.context.presets.some((p) => p.name === "Product interview"));
  assert.equal(core.commands().filter((c) => c === "context_preset_apply").length, applied);
  assert.equal(await presetTrigger(sidebar).getAttribute("aria-label"), "Preset: Default");

  // The built-in preset offers neither rename nor delete.
  await sidebar.getByRole("button", { name: "Manage Default" }).click();
  assert.equal(await page.getByRole("menuitem", { name: "Rename" }).count(), 0);
  assert.equal(await page.getByRole("menuitem", { name: "Delete" }).count(), 0);
  await page.keyboard.press("Escape");

  // Detached, the project keeps its edits to itself.
  await instructions.fill("Only mine");
  await waitFor(() => core.context.projects.get("ctx-a").customInstructions === "Only mine");
  assert.equal(core.context.presets.find((p) => p.id === "preset-default").context.customInstructions, "");
  await page.screenshot({ path: join(resultsDir, "context-presets.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

const names = ["My CV 2024.pdf", "Résumé Zoë.docx", "履歴書.txt", "notes 🚀.md"];

test("documents are uploaded as raw bodies with percent-encoded names, by chooser, drop and the system dialog", async () => {
  const core = new FakeCore({ sessions: oneSession() });
  const { page, sidebar, problems, context } = await openSidebar(core);
  assert.equal(await sidebar.locator(".project-context-count").textContent(), "0 / 5");

  await sidebar.locator(".project-context-file-input").setInputFiles(
    names.slice(0, 3).map((name, i) => ({ name, mimeType: "application/octet-stream", buffer: Buffer.from(`document ${i} ${name}`) })),
  );
  await waitFor(() => core.context.uploads.length === 3);
  for (const [i, upload] of core.context.uploads.entries()) {
    assert.equal(upload.rawName, encodeURIComponent(names[i]));
    assert.equal(upload.headers["x-project-id"], "ctx-a");
    assert.equal(upload.headers["x-preset-id"], undefined);
    assert.equal(upload.bytes.toString("utf8"), `document ${i} ${names[i]}`);
  }
  const uploadCall = core.calls.find((c) => c.command === "project_context_add_material");
  assert.ok(Array.isArray(uploadCall.args), "the body travels as bytes, not JSON");
  await waitFor(async () => (await sidebar.locator(".project-context-file-name").allTextContents()).length === 3);
  assert.deepEqual(await sidebar.locator(".project-context-file-name").allTextContents(), names.slice(0, 3));
  assert.equal(await sidebar.locator(".project-context-file-size").first().textContent(), "0 kB");

  // A drop on the drop zone adds the dropped file.
  await sidebar.locator(".project-context-dropzone").evaluate((zone, name) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(2048)], name));
    zone.dispatchEvent(new DragEvent("dragenter", { dataTransfer: data, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, names[3]);
  await waitFor(() => core.context.uploads.length === 4);
  assert.equal(core.context.uploads[3].name, names[3]);
  assert.equal(core.context.uploads[3].bytes.length, 2048);
  await waitFor(async () => (await sidebar.locator(".project-context-file-size").allTextContents()).includes("2 kB"));

  // Two more files into four documents: refused before anything is sent.
  await sidebar.locator(".project-context-file-input").setInputFiles([
    { name: "a.pdf", mimeType: "application/pdf", buffer: Buffer.from("a") },
    { name: "b.pdf", mimeType: "application/pdf", buffer: Buffer.from("b") },
  ]);
  await notice(page).getByText("Up to 5 files allowed; you can add 1 more").waitFor();
  assert.equal(core.context.uploads.length, 4);

  // The system dialog path: picked files are read back by id (here as a list of byte values).
  core.context.pickedFiles = [{ id: "pick-1", name: "Offer letter.pdf", bytes: Buffer.from("%PDF-1.7 offer") }];
  await page.evaluate(() => {
    window.__tolvekNativeFilePicker = true;
  });
  await sidebar.locator(".project-context-dropzone").click();
  await waitFor(() => core.context.uploads.length === 5);
  assert.deepEqual(core.context.pickedExtensions, ["pdf", "docx", "xlsx", "pptx", "txt", "md", "csv", "json"]);
  assert.equal(core.context.uploads[4].bytes.toString("utf8"), "%PDF-1.7 offer");
  // At the limit the drop zone goes.
  await sidebar.locator(".project-context-dropzone").waitFor({ state: "detached" });
  assert.equal(await sidebar.locator(".project-context-count").textContent(), "5 / 5");

  // Removing a document.
  await sidebar.getByRole("button", { name: `Remove ${names[1]}` }).click();
  await waitFor(() => core.context.projects.get("ctx-a").materials.length === 4);
  await sidebar.locator(".project-context-dropzone").waitFor();
  await page.screenshot({ path: join(resultsDir, "context-documents.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

test("the core's refusals name the file, and the files before it stay", async () => {
  // A document limit of about 0.1 MB keeps the oversized file below small.
  const core = new FakeCore({ sessions: oneSession(), context: { maxMaterialBytes: 104_858 } });
  const { page, sidebar, problems, context } = await openSidebar(core);
  const cases = [
    ["FAIL: DOCUMENT_PDF_NO_TEXT", "Could not add scan.pdf: This PDF has no extractable text layer. Export it with selectable text or upload a text document."],
    ["FAIL: The selected file is not a valid PDF", "Could not add scan.pdf: The selected file is not a valid PDF"],
  ];
  for (const [body, text] of cases) {
    const before = core.context.uploads.length;
    await sidebar.locator(".project-context-file-input").setInputFiles([
      { name: "first.txt", mimeType: "text/plain", buffer: Buffer.from("fine") },
      { name: "scan.pdf", mimeType: "application/pdf", buffer: Buffer.from(body) },
      { name: "never.txt", mimeType: "text/plain", buffer: Buffer.from("skipped") },
    ]);
    await notice(page).getByText(text).waitFor();
    assert.equal(core.context.uploads.length, before + 1);
    assert.equal(core.calls.filter((c) => c.headers?.["x-file-name"] === "never.txt").length, 0);
  }
  await waitFor(async () => (await sidebar.locator(".project-context-file-name").count()) === 2);

  // An empty file and an unsupported one are refused by the page.
  await sidebar.locator(".project-context-file-input").setInputFiles([{ name: "empty.md", mimeType: "text/markdown", buffer: Buffer.alloc(0) }]);
  await notice(page).getByText("empty.md is empty").waitFor();
  await sidebar.locator(".project-context-file-input").setInputFiles([{ name: "photo.png", mimeType: "image/png", buffer: Buffer.from("x") }]);
  await notice(page).getByText("Unsupported format: photo.png").waitFor();

  // A file chosen in the system dialog that has grown past the limit by the time it is read is
  // refused by the page: its bytes never reach the core.
  core.context.pickedFiles = [{ id: "pick-big", name: "grown.txt", size: 10, bytes: Buffer.alloc(104_859, 0x61) }];
  await page.evaluate(() => {
    window.__tolvekNativeFilePicker = true;
  });
  await sidebar.locator(".project-context-dropzone").click();
  await notice(page).getByText("grown.txt exceeds the 0.1 MB limit").waitFor();
  assert.equal(core.calls.filter((c) => c.headers?.["x-file-name"] === "grown.txt").length, 0);
  await page.evaluate(() => {
    window.__tolvekNativeFilePicker = false;
  });

  // A fifth document the core refuses at its own limit.
  core.context.projects.get("ctx-a").materials.push(
    ...["x1", "x2", "x3"].map((id) => ({ id, fileName: `${id}.txt`, mimeType: "text/plain", localFileName: `material-${id}.txt`, sizeBytes: 1 })),
  );
  const { CommandError } = await import("./fake-core.mjs");
  core.handlers.project_context_add_material = () => {
    throw new CommandError("A project can hold up to 5 documents");
  };
  await sidebar.locator(".project-context-file-input").setInputFiles([{ name: "last.txt", mimeType: "text/plain", buffer: Buffer.from("x") }]);
  await notice(page).getByText("Could not add last.txt: A project can hold up to 5 documents").waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("a job link pasted or entered is imported, offered beside typed text, and its failures are explained", async () => {
  const core = new FakeCore({
    sessions: oneSession(),
    context: {
      jobPages: {
        "https://jobs.example.com/42": { description: "Role\nBackend engineer", resolvedUrl: "https://jobs.example.com/42?ref=x" },
        "https://jobs.example.com/many": { error: "JOB_MULTIPLE_LISTINGS" },
        "https://jobs.example.com/app": { error: "JOB_UNSUPPORTED_PAGE" },
      },
    },
  });
  const { sidebar, problems, context } = await openSidebar(core);
  const area = sidebar.getByRole("textbox", { name: "Job Description" });
  const paste = (text) =>
    area.evaluate((node, value) => {
      const data = new DataTransfer();
      data.setData("text/plain", value);
      node.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);

  // Into an empty description: the import replaces it and is saved.
  await area.focus();
  await paste("  https://jobs.example.com/42 ");
  await waitFor(async () => (await area.inputValue()) === "Role\nBackend engineer");
  const importCall = core.calls.find((c) => c.command === "job_import").args;
  assert.equal(importCall.link, "https://jobs.example.com/42");
  assert.equal(importCall.labels.jobLocationType, "Work location");
  await waitFor(() => core.context.projects.get("ctx-a").job?.link === "https://jobs.example.com/42?ref=x");

  // Into typed text: offered beside it; using it can be undone.
  await area.fill("My own notes");
  await paste("https://jobs.example.com/42");
  await sidebar.getByText("A description was found; your current text has been kept").waitFor();
  assert.equal(await area.inputValue(), "My own notes");
  await sidebar.getByRole("button", { name: "Use imported text" }).click();
  assert.equal(await area.inputValue(), "Role\nBackend engineer");
  await sidebar.getByRole("button", { name: "Undo" }).click();
  assert.equal(await area.inputValue(), "My own notes");

  // Enter on a link imports; the page's errors are not retriable.
  for (const [link, message] of [
    ["https://jobs.example.com/many", "This page contains multiple jobs; use a link to one vacancy"],
    ["https://jobs.example.com/app", "This page can’t be imported automatically; copy the job description and paste it here"],
  ]) {
    await area.fill(link);
    await area.press("Enter");
    await sidebar.getByRole("alert").getByText(message).waitFor();
    assert.equal(await sidebar.getByRole("button", { name: "Retry" }).count(), 0);
    assert.equal(await area.inputValue(), link);
  }

  // A fetch failure can be retried; the retry's answer is used.
  await area.fill("https://jobs.example.com/later");
  await area.press("Enter");
  await sidebar.getByText("Could not import this page; try again or paste the description manually").waitFor();
  core.context.jobPages["https://jobs.example.com/later"] = { description: "Later job" };
  await sidebar.getByRole("button", { name: "Retry" }).click();
  await waitFor(async () => (await area.inputValue()) === "Later job");

  // Enter in ordinary text is a line break; a link without a scheme is pasted as typed.
  await area.fill("Line");
  await area.press("End");
  await area.press("Enter");
  assert.equal(await area.inputValue(), "Line\n");
  const imports = core.commands().filter((c) => c === "job_import").length;
  await paste("jobs.example.com/42");
  assert.equal(core.commands().filter((c) => c === "job_import").length, imports);

  // Cancelling an import drops its answer.
  let release;
  core.context.jobPages["https://jobs.example.com/slow"] = () => new Promise((resolve) => (release = resolve));
  await area.fill("https://jobs.example.com/slow");
  await area.press("Enter");
  await sidebar.getByText("Importing from jobs.example.com…").waitFor();
  await sidebar.getByRole("button", { name: "Cancel" }).click();
  release({ description: "Too late", resolvedUrl: "https://jobs.example.com/slow" });
  // A new import after the cancel: only its answer is applied.
  await area.fill("https://jobs.example.com/42");
  await area.press("Enter");
  await waitFor(async () => (await area.inputValue()) === "Role\nBackend engineer");
  assert.equal(await sidebar.getByText("A description was found; your current text has been kept").count(), 0);
  assert.equal(core.context.projects.get("ctx-a").job?.description === "Too late", false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the sidebar's width and the dismissed hint are kept in the settings", async () => {
  const core = new FakeCore({ sessions: oneSession() });
  const { page, sidebar, problems, context } = await openSidebar(core);
  assert.equal(await sidebar.getAttribute("aria-label"), "Context");
  const handle = sidebar.locator(".workspace-context-sidebar-resizer");
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x - 400, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await waitFor(() => core.settings.prompter.workspaceContextWidth === 420);
  await handle.dblclick();
  await waitFor(() => core.settings.prompter.workspaceContextWidth === 304);

  // The hint, once dismissed, stays away for good.
  await sidebar.getByRole("button", { name: "Dismiss hint" }).click();
  await waitFor(() => core.settings.application.contextHintDismissed === true);
  assert.equal(await sidebar.locator(".context-hint").count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});
