// The page bridge, injected into the top frame of every window at document start.
// The shell answers calls and delivers events by calling __answer and __dispatch with their
// values as arguments; nothing the core sends is ever part of script text.
// Every message carries the shell's bridge key, which only this script (in the top frame) holds:
// the shell takes no message from a frame that the script was not given to.
(() => {
  'use strict';
  if (window.__PELLWICK__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.pellwick;
  const key = /*BRIDGE_KEY*/ '';
  const pending = new Map();   // call id -> {resolve, reject}
  const handlers = new Map();  // listener id -> {event, handler}
  let nextId = 1;

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('The Pellwick shell is not available');
        return;
      }
      const id = nextId++;
      pending.set(id, {resolve, reject});
      try {
        // The key and the id come first, so the shell can answer even a call whose arguments it
        // cannot read.
        channel.postMessage(JSON.stringify(
            {key, id, kind, name: String(name), args: args === undefined ? null : args}));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function answer(id, ok, json) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const value = JSON.parse(json);
    if (ok) call.resolve(value); else call.reject(value);
  }

  function dispatch(event, json) {
    const payload = JSON.parse(json);
    for (const entry of Array.from(handlers.values())) {
      if (entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const listenerId = await send('listen', event, null);
    handlers.set(listenerId, {event: String(event), handler});
    return () => {
      if (!handlers.delete(listenerId)) return;
      send('unlisten', event, {id: listenerId}).catch((error) => console.error(error));
    };
  }

  // The window operations act on the calling window; naming another label is refused.
  const windowCall = (name) => (label) =>
      send('window', name, label === undefined ? null : {label: String(label)})
          .then(() => undefined);

  const bridge = {
    invoke: (command, args) => send('invoke', command, args),
    listen,
    show: windowCall('show'),
    hide: windowCall('hide'),
    setFocus: windowCall('setFocus'),
    // The page has drawn its first complete picture: the shell loads the pages it held back.
    ready: () => send('window', 'ready', null).then(() => undefined),
    serverRoot: /*SERVER_ROOT*/ null,
  };
  Object.defineProperty(bridge, '__answer', {value: answer});
  Object.defineProperty(bridge, '__dispatch', {value: dispatch});
  Object.defineProperty(window, '__PELLWICK__', {value: Object.freeze(bridge)});
})();
