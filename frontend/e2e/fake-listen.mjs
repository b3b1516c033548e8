// The Listen side of the fake core: the status of a Listen session, its start and stop, the answers
// of heard questions (live, streamed, or kept until the page acknowledges them) and the audio level.
// A test drives it as the core would: `status(patch)`, `progress(text)`, `answer(id)`, `level(value)`.
import { CommandError } from "./fake-core-errors.mjs";
import { defaultUserId } from "./fake-account.mjs";

// Stored sessions holding one read-only session whose note is one Listen section: each question as
// its bold line with the answer after it.
export function listenSectionSessions(id, questions, answerOf) {
  const text = questions.map((question, i) => `**${question}**\n\n${answerOf(i)}`).join("\n\n");
  return {
    activeSessionId: id,
    orderInitialized: true,
    analysisBackfillVersion: 2,
    seededSessionIds: [],
    sessions: [
      {
        id,
        title: id.charAt(0).toUpperCase() + id.slice(1),
        text,
        updatedAt: "2026-01-01T10:00:00.000Z",
        contextId: `ctx-${id}`,
        readOnly: true,
        captureSessionStarts: [0],
        captureSessionTimestamps: ["2026-01-01T10:00:00.000Z"],
        captureSessionDurationsMs: [60000],
        captureSessionKinds: ["listen"],
        captureSessionSources: [{ provider: "openai", model: "gpt" }],
        captureSessionQuestions: [questions],
        captureSessionRecordingIds: ["listen-0"],
      },
    ],
  };
}

export function idleStatus(extra = {}) {
  return {
    active: false,
    aiConfigured: true,
    cloudConfigured: true,
    error: null,
    stopReason: null,
    warning: null,
    listenLimit: null,
    phase: "idle",
    sessionId: null,
    transcript: "",
    transcriptionBackend: "cloud",
    transcriptionConfigured: true,
    demoScenarioId: null,
    ...extra,
  };
}

export function voiceAnswer(id, question, answerText, extra = {}) {
  return {
    projectId: extra.projectId ?? "",
    owner: defaultUserId,
    sessionId: "listen-1",
    recognizedText: question,
    demoScenarioId: null,
    batch: {
      status: "ok",
      captureId: id,
      noteTitle: extra.noteTitle ?? "Heard questions",
      summary: "",
      analysisSource: { provider: "openai", model: "gpt" },
      generationMs: 10,
      ignoredRegionCount: 0,
      tasks: [{ id: `t-${id}`, kind: "general", title: "", question, answer: answerText }],
    },
    ...extra,
  };
}

export class FakeListen {
  // `startError`: a code voice_start fails with; `holdStart`: voice_start waits until `releaseStart()`;
  // `holdStop`: voice_stop waits until `releaseStop()`; `pending`: kept answers per owner;
  // `limitMs`: the time left a new session reports.
  constructor(core, { startError = null, holdStart = false, holdStop = false, pending = {}, limitMs = 3_600_000 } = {}) {
    this.core = core;
    this.current = idleStatus();
    this.startError = startError;
    this.holdStart = holdStart;
    this.holdStop = holdStop;
    this.pending = pending;
    this.limitMs = limitMs;
    this.acknowledged = [];
    this.sessionCount = 0;
    this.waiting = { start: [], stop: [] };
  }

  handlers() {
    return {
      voice_status: () => this.current,
      voice_start: async (args) => {
        if (this.holdStart) await new Promise((resolve) => this.waiting.start.push(resolve));
        if (this.startError) throw new CommandError(this.startError);
        this.sessionCount += 1;
        this.current = idleStatus({
          active: true,
          phase: "listening",
          sessionId: `listen-${this.sessionCount}`,
          listenLimit: { minutes: 60, remainingMs: this.limitMs },
          demoScenarioId: args.demoScenarioId ?? null,
        });
        return this.current;
      },
      voice_stop: async () => {
        if (this.holdStop) await new Promise((resolve) => this.waiting.stop.push(resolve));
        this.current = idleStatus();
        return this.current;
      },
      voice_finish_current_answer: () => {
        this.current = { ...this.current, active: false };
        return this.current;
      },
      cloud_voice_pending: ({ owner }) => this.pending[owner] ?? [],
      cloud_voice_acknowledge: ({ owner, id }) => {
        this.acknowledged.push(id);
        this.pending[owner] = (this.pending[owner] ?? []).filter((answer) => answer.batch.captureId !== id);
        return null;
      },
    };
  }

  releaseStart() {
    this.holdStart = false;
    for (const resolve of this.waiting.start.splice(0)) resolve();
  }

  releaseStop() {
    this.holdStop = false;
    for (const resolve of this.waiting.stop.splice(0)) resolve();
  }

  async status(patch) {
    this.current = { ...this.current, ...patch };
    await this.core.emit("core", "voice-status-changed", this.current, "main");
  }

  async progress(text, noteTitle = "Heard questions") {
    await this.core.emit("core", "voice-answer-progress", { sessionId: this.current.sessionId, noteTitle, text }, "main");
  }

  async answer(id, question, answerText, extra = {}) {
    await this.core.emit("core", "voice-answer", voiceAnswer(id, question, answerText, { sessionId: this.current.sessionId, ...extra }), "main");
  }

  async level(value) {
    await this.core.emit("core", "voice-audio-level", { sessionId: this.current.sessionId, level: value }, "main");
  }
}

// A fake core with Listen wired in.
export function withListen(core, options) {
  const listen = new FakeListen(core, options);
  core.handlers = { ...core.handlers, ...listen.handlers() };
  return listen;
}
