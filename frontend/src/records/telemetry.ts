// Crash reporting as the core hands it to the page: whether and where reports go, and the context
// every report carries.
export interface TelemetryConfiguration {
  enabled: boolean;
  dsn: string;
  release: string;
  environment: string;
  os: string;
  arch: string;
}

export interface TelemetrySnapshot {
  user?: unknown;
  contexts?: Record<string, unknown>;
  breadcrumbs?: unknown[];
}
