// The context commands of the fake core: project contexts, named presets and their documents,
// the system file dialog and the job import, with the core's limits and refusals.
import { CommandError } from "./fake-core-errors.mjs";

export const limits = {
  maxMaterials: 5,
  maxMaterialBytes: 5_242_880,
  maxTotalMaterialBytes: 26_214_400,
  maxInstructionsChars: 5000,
  maxJobDescriptionChars: 10_000,
};

const extensions = ["pdf", "docx", "xlsx", "pptx", "txt", "md", "csv", "json"];
const idShape = /^[A-Za-z0-9_-]{1,64}$/;

function emptyContext() {
  return { mode: "interview", customInstructions: "", job: null, language: "auto", responseLength: "balanced", materials: [] };
}

const fields = (c) => ({
  mode: c.mode,
  customInstructions: c.customInstructions,
  job: c.job,
  language: c.language,
  responseLength: c.responseLength,
  materials: c.materials,
});

export class FakeContextStore {
  constructor({ presets = [], contexts = {}, pickedFiles = [], jobPages = {}, maxMaterialBytes = limits.maxMaterialBytes } = {}) {
    this.limits = { ...limits, maxMaterialBytes };
    this.presets = [
      { id: "preset-default", name: "Default", isBuiltIn: true, createdAt: 1, updatedAt: 1, context: emptyContext() },
      ...presets.map((p, i) => ({ isBuiltIn: false, createdAt: 10 + i, updatedAt: 10 + i, ...p, context: { ...emptyContext(), ...(p.context ?? {}) } })),
    ];
    this.projects = new Map(
      Object.entries(contexts).map(([id, c]) => [id, { presetId: null, presetModified: false, ...emptyContext(), ...structuredClone(c) }]),
    );
    this.pickedFiles = pickedFiles;
    this.jobPages = jobPages;
    this.uploads = [];
    this.nextId = 1;
  }

  project(id) {
    if (typeof id !== "string" || !idShape.test(id)) throw new CommandError("Invalid project identifier");
    let c = this.projects.get(id);
    if (!c) {
      c = { ...emptyContext(), presetId: null, presetModified: false };
      this.projects.set(id, c);
    }
    return c;
  }

  preset(id) {
    if (typeof id !== "string" || !idShape.test(id)) throw new CommandError("Invalid context preset identifier");
    const p = this.presets.find((x) => x.id === id);
    if (!p) throw new CommandError("The context preset no longer exists");
    return p;
  }

  editablePreset(id) {
    const p = this.preset(id);
    if (p.isBuiltIn) throw new CommandError("The default preset cannot be modified");
    return p;
  }

  status(c, { withMissing = false } = {}) {
    const out = {
      mode: c.mode,
      customInstructions: c.customInstructions,
      job: c.job,
      language: c.language,
      responseLength: c.responseLength,
      materials: structuredClone(c.materials),
      ...this.limits,
      presetId: c.presetId ?? null,
      presetModified: c.presetModified ?? false,
    };
    if (withMissing) out.missingMaterials = c.materials.filter((m) => m.missing);
    return out;
  }

  // A project's change: the project drifts from its preset unless it still matches it.
  touchProject(c) {
    if (!c.presetId) return;
    const p = this.presets.find((x) => x.id === c.presetId);
    c.presetModified = !p || JSON.stringify(fields(p.context)) !== JSON.stringify(fields(c));
  }

  // A preset's change reaches the projects that still follow it.
  touchPreset(p) {
    p.updatedAt = Date.now();
    for (const c of this.projects.values()) {
      if (c.presetId === p.id && !c.presetModified) Object.assign(c, structuredClone(fields(p.context)));
    }
  }

  summaries() {
    return this.presets.map((p) => ({
      createdAt: p.createdAt,
      hasInstructions: p.context.customInstructions.trim() !== "",
      id: p.id,
      isBuiltIn: p.isBuiltIn,
      materialCount: p.context.materials.length,
      name: p.name,
      updatedAt: p.updatedAt,
    }));
  }

  checkName(name, except) {
    const trimmed = typeof name === "string" ? name.trim() : "";
    if (!trimmed) throw new CommandError("Preset name is required");
    if ([...trimmed].length > 80) throw new CommandError("Preset names are limited to 80 characters");
    if (this.presets.some((p) => p.id !== except && p.name.toLowerCase() === trimmed.toLowerCase()))
      throw new CommandError("A preset with this name already exists");
    return trimmed;
  }

  addMaterial(c, bytes, headers, totalText) {
    const raw = headers?.["x-file-name"];
    if (raw === undefined) throw new CommandError("Missing document file name");
    if (!Array.isArray(bytes)) throw new CommandError("Document body must be binary");
    const name = decodeURIComponent(raw).trim();
    if (!name) throw new CommandError("The document needs a file name");
    const dot = name.lastIndexOf(".");
    const ext = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
    if (!extensions.includes(ext)) throw new CommandError("Supported formats: PDF, DOCX, XLSX, PPTX, TXT, MD, CSV, JSON");
    if (bytes.length === 0) throw new CommandError("The selected file is empty");
    if (bytes.length > this.limits.maxMaterialBytes) throw new CommandError("Choose a file no larger than 5 MB");
    const text = Buffer.from(bytes).toString("utf8");
    if (text.startsWith("FAIL:")) throw new CommandError(text.slice(5).trim());
    if (c.materials.length >= limits.maxMaterials) throw new CommandError("A project can hold up to 5 documents");
    if (c.materials.reduce((s, m) => s + m.sizeBytes, 0) + bytes.length > limits.maxTotalMaterialBytes) throw new CommandError(totalText);
    const id = `material-${this.nextId++}`;
    this.uploads.push({ name, rawName: raw, headers: { ...headers }, bytes: Buffer.from(bytes) });
    c.materials.push({ id, fileName: name, mimeType: "application/octet-stream", localFileName: `${id}.${ext}`, sizeBytes: bytes.length });
  }

  handlers() {
    const setter = (key, check) => ({
      project: ({ projectId, ...args }) => {
        const c = this.project(projectId);
        const value = check ? check(args[key]) : args[key];
        c[key] = value;
        this.touchProject(c);
        return this.status(c);
      },
      preset: ({ presetId, ...args }) => {
        const p = this.editablePreset(presetId);
        p.context[key] = check ? check(args[key]) : args[key];
        this.touchPreset(p);
        return this.status({ ...p.context, presetId: p.id, presetModified: false });
      },
    });
    const instructions = setter("customInstructions", (text) => {
      if ([...String(text ?? "")].length > limits.maxInstructionsChars) throw new CommandError("Custom instructions are limited to 5000 characters");
      return String(text ?? "");
    });
    const job = setter("job", (value) => {
      if (value && [...String(value.description ?? "")].length > limits.maxJobDescriptionChars) throw new CommandError("JOB_TOO_LARGE");
      return value && (value.link || value.description) ? { link: value.link ?? "", description: value.description ?? "" } : null;
    });
    const mode = setter("mode");
    const length = setter("responseLength");
    const language = setter("language", (value) => {
      if (value !== "auto" && !/^[a-z]{2}$/.test(value)) throw new CommandError("Choose a supported context language");
      return value;
    });
    const presetView = (p) => ({ ...p.context, presetId: p.id, presetModified: false });
    return {
      project_context_status: ({ projectId }) => this.status(this.project(projectId), { withMissing: true }),
      project_context_set_instructions: instructions.project,
      context_preset_set_instructions: instructions.preset,
      project_context_set_job: job.project,
      context_preset_set_job: job.preset,
      project_context_set_mode: mode.project,
      context_preset_set_mode: mode.preset,
      project_context_set_response_length: length.project,
      context_preset_set_response_length: length.preset,
      project_context_set_language: language.project,
      context_preset_set_language: language.preset,
      project_context_add_material: (bytes, _label, headers) => {
        const id = headers?.["x-project-id"];
        if (!id) throw new CommandError("Missing project identifier");
        const c = this.project(id);
        this.addMaterial(c, bytes, headers, "Project documents are limited to 25 MB in total");
        this.touchProject(c);
        return this.status(c);
      },
      context_preset_add_material: (bytes, _label, headers) => {
        const id = headers?.["x-preset-id"];
        if (!id) throw new CommandError("Missing context preset identifier");
        const p = this.editablePreset(id);
        this.addMaterial(p.context, bytes, headers, "Context documents are limited to 25 MB in total");
        this.touchPreset(p);
        return this.status(presetView(p));
      },
      project_context_remove_material: ({ projectId, materialId }) => {
        const c = this.project(projectId);
        c.materials = c.materials.filter((m) => m.id !== materialId);
        this.touchProject(c);
        return this.status(c);
      },
      context_preset_remove_material: ({ presetId, materialId }) => {
        const p = this.editablePreset(presetId);
        p.context.materials = p.context.materials.filter((m) => m.id !== materialId);
        this.touchPreset(p);
        return this.status(presetView(p));
      },
      project_context_detach_preset: ({ projectId }) => {
        const c = this.project(projectId);
        c.presetId = null;
        c.presetModified = false;
        return this.status(c);
      },
      project_context_clone: ({ sourceProjectId, targetProjectId }) => {
        const source = this.project(sourceProjectId);
        if (this.projects.has(targetProjectId) && this.projects.get(targetProjectId) !== source && this.cloneRefusesExisting)
          throw new CommandError("The target context already exists");
        const copy = structuredClone(source);
        this.projects.set(targetProjectId, copy);
        return this.status(copy);
      },
      project_context_discard: ({ projectIds }) => {
        for (const id of projectIds ?? []) this.projects.delete(id);
        return null;
      },
      context_presets_list: () => this.summaries(),
      context_preset_create_empty: ({ name }) => {
        const trimmed = this.checkName(name);
        const now = Date.now();
        this.presets.push({ id: `preset-${this.nextId++}`, name: trimmed, isBuiltIn: false, createdAt: now, updatedAt: now, context: emptyContext() });
        return this.summaries();
      },
      context_preset_rename: ({ presetId, name }) => {
        const p = this.editablePreset(presetId);
        p.name = this.checkName(name, p.id);
        p.updatedAt = Date.now();
        return this.summaries();
      },
      context_preset_duplicate: ({ presetId, sourceContextId }) => {
        const p = this.preset(presetId);
        const source = sourceContextId ? fields(this.project(sourceContextId)) : fields(p.context);
        let name = `${p.name} copy`;
        for (let n = 2; this.presets.some((x) => x.name.toLowerCase() === name.toLowerCase()); n++) name = `${p.name} copy ${n}`;
        const now = Date.now();
        this.presets.push({ id: `preset-${this.nextId++}`, name, isBuiltIn: false, createdAt: now, updatedAt: now, context: structuredClone(source) });
        return this.summaries();
      },
      context_preset_delete: ({ presetId }) => {
        this.editablePreset(presetId);
        this.presets = this.presets.filter((x) => x.id !== presetId);
        return this.summaries();
      },
      context_preset_apply: ({ presetId, targetContextId }) => {
        const p = this.preset(presetId);
        const c = this.project(targetContextId);
        Object.assign(c, structuredClone(fields(p.context)), { presetId: p.id, presetModified: false });
        return this.status(c);
      },
      context_preset_save_current: ({ sourceContextId }) => {
        const c = this.project(sourceContextId);
        if (!c.presetId) throw new CommandError("The context preset no longer exists");
        const p = this.editablePreset(c.presetId);
        p.context = structuredClone(fields(c));
        c.presetModified = false;
        this.touchPreset(p);
        return this.status(c);
      },
      context_files_pick: ({ extensions: wanted }) => {
        this.pickedExtensions = wanted;
        if (this.pickerFails) throw new CommandError("The file picker closed unexpectedly");
        return this.pickedFiles.map(({ id, name, bytes, size }) => ({ id, name, size: size ?? bytes.length }));
      },
      // The older form of the answer: the bytes as a JSON list of numbers.
      context_file_read: ({ id }) => {
        const file = this.pickedFiles.find((f) => f.id === id);
        if (!file) throw new CommandError("The picked file is no longer available");
        return [...file.bytes];
      },
      job_import: ({ link, labels }) => {
        this.lastJobLabels = labels;
        const page = this.jobPages[link];
        if (!page) throw new CommandError("JOB_FETCH_FAILED");
        if (typeof page === "function") return page(link);
        if (page.error) throw new CommandError(page.error);
        return { description: page.description, resolvedUrl: page.resolvedUrl ?? link };
      },
    };
  }
}
