// The core's Listen demo and the Listen session that plays it, for the browser tests: the
// catalogue, the prepared questions with their recordings, and a Listen session per question that
// answers once the page has handed it the recording (voice_demo_play), or fails with the code the
// test gives. Attach it to a FakeCore: `new FakeDemo(options).attach(core)`.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { CommandError } from "./fake-core-errors.mjs";
import { idleStatus } from "./fake-listen.mjs";

// A shipped recording, as the core would send it: a WAV of a spoken question, as base64.
export function shippedRecording(name = "en-introduction.wav") {
  return readFileSync(join(import.meta.dirname, "..", "public", "listen-demo", name)).toString("base64");
}

// A short tone as a 16-bit mono WAV file, as base64: a question that plays quickly.
export function toneRecording(seconds = 0.3, rate = 16000) {
  const samples = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write("RIFF", 0, "latin1");
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write("WAVEfmt ", 8, "latin1");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "latin1");
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) wav.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return wav.toString("base64");
}

export function scenarios(count = 3) {
  return Array.from({ length: count }, (_, i) => ({
    id: `scenario-${i + 1}`,
    question: `Demo question ${i + 1}?`,
    audio_base64: toneRecording(),
  }));
}

const idle = idleStatus();

export class FakeDemo {
  // `catalog`: the catalogue's answer, or `catalogError`; `scenarios`: the prepared questions;
  // `holdPrepare`: the preparation waits for `releasePrepare()`.
  constructor({ catalog = { can_start: true }, catalogError = null, scenarios: list = scenarios(), holdPrepare = false } = {}) {
    this.catalog = catalog;
    this.catalogError = catalogError;
    this.scenarios = list;
    this.holdPrepare = holdPrepare;
    // What a question's Listen session ends with after it heard the recording: "answer" (the
    // default) or an error code; a function of the attempt (1, 2, …) may change it per attempt.
    this.outcomes = {};
    this.attempts = {};
    this.status = { ...idle };
    this.sessions = 0;
    this.acknowledged = [];
    this.releasePrepare = () => undefined;
  }

  attach(core) {
    this.core = core;
    Object.assign(core.handlers, this.handlers());
    return this;
  }

  async announce(status) {
    this.status = status;
    await this.core.emit("core", "voice-status-changed", status);
  }

  handlers() {
    return {
      voice_status: () => this.status,
      voice_demo_catalog: () => {
        if (this.catalogError) throw new CommandError(this.catalogError);
        return this.catalog;
      },
      voice_demo_prepare: async () => {
        if (this.holdPrepare) await new Promise((resolve) => (this.releasePrepare = resolve));
        return { scenarios: structuredClone(this.scenarios) };
      },
      voice_demo_cancel: () => null,
      voice_start: ({ owner, projectId, demoScenarioId }) => {
        if (!this.scenarios.some((s) => s.id === demoScenarioId)) throw new CommandError("DEMO_SCENARIO_UNAVAILABLE");
        this.sessions += 1;
        // The session's answers belong to whoever started it, in the project it was started in.
        this.started = { owner, projectId };
        this.status = { ...idle, active: true, phase: "listening", sessionId: `listen-${this.sessions}`, demoScenarioId };
        return this.status;
      },
      voice_stop: () => {
        this.status = { ...idle, demoScenarioId: this.status.demoScenarioId };
        return this.status;
      },
      voice_demo_play: ({ sessionId }) => {
        if (!this.status.active || this.status.sessionId !== sessionId) throw new CommandError("DEMO_NOT_ACTIVE");
        setImmediate(() => void this.hear(this.status));
        return null;
      },
      cloud_voice_pending: () => [],
      cloud_voice_acknowledge: ({ id }) => {
        this.acknowledged.push(id);
        return null;
      },
    };
  }

  // The session transcribes the recording and answers it, or fails, and ends.
  async hear(session) {
    const id = session.demoScenarioId;
    const attempt = (this.attempts[id] = (this.attempts[id] ?? 0) + 1);
    const planned = this.outcomes[id];
    const outcome = (typeof planned === "function" ? planned(attempt) : planned) ?? "answer";
    if (outcome !== "answer") {
      await this.announce({ ...session, active: false, phase: "error", error: outcome, sessionId: null });
      return;
    }
    const question = this.scenarios.find((s) => s.id === id).question;
    await this.announce({ ...session, phase: "answering", transcript: question });
    await this.core.emit("core", "voice-answer", {
      projectId: this.started.projectId,
      owner: this.started.owner,
      sessionId: session.sessionId,
      demoScenarioId: id,
      recognizedText: question,
      batch: {
        status: "ok",
        captureId: `answer-${session.sessionId}`,
        noteTitle: "Demo",
        summary: "",
        analysisSource: { provider: "openai", model: "gpt" },
        tasks: [{ id: "t1", kind: "general", title: "", question, answer: `The answer to ${id}.` }],
      },
    });
    await this.announce({ ...idle, demoScenarioId: id });
  }
}
