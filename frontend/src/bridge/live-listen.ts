import type { BridgeEvent, UnlistenFn } from "./api";

export type ListenFn = <T>(event: string, handler: (event: BridgeEvent<T>) => void) => Promise<UnlistenFn>;

/**
 * Listens to a core event for an owner that may go away (a store that is stopped or restarted):
 * deliveries reach the handler only while `live()` holds, and a subscription that is only confirmed
 * after the owner has gone is ended at once instead of being kept. Confirmed subscriptions are handed
 * to `keep`; a refused one to `onError`.
 */
export function listenWhileLive<T>(
  listen: ListenFn,
  event: string,
  live: () => boolean,
  handler: (payload: T) => void,
  keep: (unlisten: UnlistenFn) => void,
  onError: (error: unknown) => void,
): Promise<void> {
  return listen<T>(event, (e) => {
    if (live()) handler(e.payload);
  }).then((unlisten) => {
    if (!live()) unlisten();
    else keep(unlisten);
  }, onError);
}
