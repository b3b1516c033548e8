export function util() { return "util"; }
