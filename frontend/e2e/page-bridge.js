// Installed in each test page before its scripts run: a bridge object for the page whose commands
// and events travel to the fake core of the test (fake-core.mjs) through two bindings.
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the file is the function's text, which the fake core calls in the page
(label) => {
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(`${event.violatedDirective}: ${event.blockedURI || "inline"} ${event.sourceFile}:${event.lineNumber}`);
  });
  const toWire = (args) => {
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      return { raw: Array.from(new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer)) };
    }
    if (args && typeof args === "object") {
      const out = {};
      for (const [key, value] of Object.entries(args)) {
        out[key] = value && typeof value === "object" && value.__fakeChannel ? { channel: value.id } : value;
      }
      return { json: out };
    }
    return { json: args ?? null };
  };
  const bridge = {
    windowLabel: label,
    async invoke(command, args, options) {
      const answer = await window.__tolvekCoreInvoke(command, toWire(args), options?.headers ?? null);
      if ("error" in answer) throw answer.error;
      return answer.ok;
    },
    createChannel(onmessage) {
      const channel = { id: nextId++, __fakeChannel: true, onmessage: onmessage ?? (() => {}) };
      channels.set(channel.id, channel);
      return channel;
    },
    async listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => listeners.get(event)?.delete(id);
    },
    emit(event, payload) {
      return window.__tolvekCoreEmit(event, payload ?? null, null);
    },
    emitTo(target, event, payload) {
      return window.__tolvekCoreEmit(event, payload ?? null, target);
    },
  };
  window.__tolvekPageBridge = bridge;
  window.__tolvekFakeBridge = {
    violations,
    deliver(event, source, payload) {
      for (const handler of [...(listeners.get(event)?.values() ?? [])]) {
        handler({ event, source, id: nextId++, payload });
      }
    },
    deliverToChannel(id, message) {
      channels.get(id)?.onmessage(message);
    },
  };
}
