// The current question's recording. It is one element wherever the note below it moves (the Listen
// note while the question is heard, the session's note once its answer is filed): an element
// mounted again in another place would cut the recording off before its end, and the question
// would never be heard.
import type { ListenDemo } from "./useListenDemo";

// The recordings come with the prepared demo, never from a path of the page.
export function recordingSource(audioBase64: string): string {
  return `data:audio/wav;base64,${audioBase64}`;
}

export function ListenDemoRecording({ demo }: { demo: ListenDemo }) {
  if (!demo.running || !demo.selected) return null;
  return (
    <audio
      key={demo.selected.id}
      ref={demo.audioRef}
      className="listen-demo-audio"
      src={recordingSource(demo.selected.audio_base64)}
      preload="auto"
      onEnded={() => void demo.ended()}
    />
  );
}
