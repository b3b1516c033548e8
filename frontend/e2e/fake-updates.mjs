// The update commands of FakeCore (`core.updates`). By default no update is offered. `offer` names
// the offered version (and whether it is downloaded already); `chunks` and `contentLength` are what a
// download sends; `hold` keeps the download open after its chunks until `release()`; `checkError`,
// `downloadError` and `restartError` fail those commands with that value.
import { CommandError } from "./fake-core-errors.mjs";

export class FakeUpdates {
  constructor({ offer = null, chunks = [40, 60], contentLength = 100, hold = false, checkError = null, downloadError = null, restartError = null } = {}) {
    Object.assign(this, { offer, chunks, contentLength, hold, checkError, downloadError, restartError });
    this.restarted = 0;
    this.releaseDownload = null;
  }

  release() {
    this.releaseDownload?.();
  }

  handlers(core) {
    return {
      check_for_update: () => {
        if (this.checkError) throw new CommandError(this.checkError);
        if (!this.offer) return { status: "upToDate" };
        return { status: "available", update: { version: this.offer.version, downloaded: this.offer.downloaded === true } };
      },
      download_update: async ({ onEvent }, label) => {
        if (!this.offer) throw new CommandError("there is no pending update");
        if (this.offer.downloaded) return this.offer.version;
        const send = (message) => core.sendToChannel(label, onEvent.channel, message);
        await send({ event: "Started", data: { contentLength: this.contentLength } });
        for (const chunkLength of this.chunks) await send({ event: "Progress", data: { chunkLength } });
        if (this.hold) await new Promise((resolve) => (this.releaseDownload = resolve));
        if (this.downloadError) throw new CommandError(this.downloadError);
        await send({ event: "Finished" });
        this.offer.downloaded = true;
        return this.offer.version;
      },
      restart_to_update: () => {
        if (this.restartError) throw new CommandError(this.restartError);
        this.restarted += 1;
        // The real program ends here; the page never hears back.
        return new Promise(() => undefined);
      },
      toggle_workspace_window: () => {
        core.window.visible = true;
        core.window.minimized = false;
        return null;
      },
    };
  }
}
