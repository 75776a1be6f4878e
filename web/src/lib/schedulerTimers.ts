// React's scheduler runs its work through `setImmediate` when the page has one, else through a
// MessageChannel. WebKit carries every MessagePort message through its network process, so each
// render (one a second while the timer runs) would wake a second process for a round trip. A
// zero-delay timer stays inside the page. The scheduler reads the global once, when it loads, so
// this module is imported before React.
const host = globalThis as { setImmediate?: unknown };
if (typeof host.setImmediate !== 'function') {
  host.setImmediate = (callback: () => void) => setTimeout(callback, 0);
}
