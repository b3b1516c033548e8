// The window's local storage, or none where the page may not use it (the page then keeps what it
// would have stored for its own life only).
export function windowStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
