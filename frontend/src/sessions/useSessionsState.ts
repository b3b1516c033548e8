// The workspace's sessions state hook: one client for the life of the workspace view.
import { useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { SessionsClient, type SessionsDeps } from "./client";
import type { SessionsMutation } from "../records/sessions";

export function bridgeSessionsDeps(onRefused?: (mutation: SessionsMutation, error: unknown) => void): SessionsDeps {
  return {
    invoke: invokeCommand,
    listen: (event, handler) => bridge().listen(event, handler),
    onRefused,
  };
}

export function useSessionsState(onRefused?: (mutation: SessionsMutation, error: unknown) => void) {
  const [client] = useState(() => new SessionsClient(bridgeSessionsDeps((mutation, error) => onRefused?.(mutation, error))));
  useEffect(() => {
    void client.start();
    return () => client.end();
  }, [client]);
  const snapshot = useSyncExternalStore(client.subscribe, client.getSnapshot);
  return {
    state: snapshot.state,
    isLoaded: snapshot.isLoaded,
    error: snapshot.error,
    mutateSessions: client.mutateSessions,
    flushSessionsMutations: client.flushSessionsMutations,
    deleteSessions: client.deleteSessions,
    getSession: client.getSession,
    getSessions: client.getSessions,
  };
}

export type SessionsStateHook = ReturnType<typeof useSessionsState>;
