// Bridge core: creates window.quillet and the transport between the page and the host.
//
// Page -> host: window.webkit.messageHandlers.quillet.postMessage(text), text being one JSON
// object {id, cmd, args}. Host -> page: the host evaluates window.__quilletReceive(message) with
// {id, ok: true, value}, {id, ok: false, error} or {callback, payload}. An answer may also come
// as the reply to the message: postMessage's promise resolves to the {id, ...} message, as an
// object or as its JSON text; resolving to nothing leaves the answer to __quilletReceive. A call
// settles once, whichever way its answer comes first.
//
// Modules:
//   core:   invoke(cmd, args = {}) -> Promise (rejects with the host's error text itself),
//           transformCallback(fn, once = false) -> callback number
//   app:    version(), relaunch()
//   event:  listen(event, handler) -> Promise<unlisten()>; handler gets {event, id, payload}
//           unlisten(event, listenerId)
//   window: wrappers acting on the page's own window, label "main"
//   image:  create(rgba, width, height) -> Promise<image handle>
//   tray:   setIcon(rgba, width, height), shown(): the application commands set_tray_icon and
//           tray_shown
(() => {
  if (window.quillet) return;

  const pendingCalls = new Map();
  const callbacks = new Map();
  let lastCallId = 0;
  let lastCallbackNumber = 0;

  function transformCallback(fn, once = false) {
    lastCallbackNumber += 1;
    callbacks.set(lastCallbackNumber, { fn, once });
    return lastCallbackNumber;
  }

  function invoke(cmd, args = {}) {
    return post((id) => JSON.stringify({ id, cmd, args }));
  }

  // A call whose first argument, rgba, is a list of bytes. A 64 x 64 picture is 16,384 of them:
  // a typed array of bytes is written into the call's text digit by digit, ten times faster than
  // joining it (the text is the same); any other list is copied as it is.
  function invokeWithPixels(cmd, rgba, width, height) {
    if (!(rgba instanceof Uint8Array || rgba instanceof Uint8ClampedArray)) {
      return invoke(cmd, { rgba: Array.from(rgba), width, height });
    }
    const size = JSON.stringify({ width, height });
    const rest = size === '{}' ? '}' : `,${size.slice(1)}`;
    return post((id) => `{"id":${id},"cmd":${JSON.stringify(cmd)},"args":{"rgba":[${byteListText(rgba)}]${rest}}`);
  }

  // The list of bytes as its JSON text, "1,2,255": written as character codes into a typed array
  // and read back in one step. The tables and the decoder are made on first use, as making a
  // decoder costs more than writing a picture.
  let byteList = null;
  function byteListText(bytes) {
    if (byteList === null) {
      byteList = { digits: new Uint8Array(256 * 3), digitCount: new Uint8Array(256), decoder: new TextDecoder('latin1') };
      for (let value = 0; value < 256; value += 1) {
        const digits = String(value);
        byteList.digitCount[value] = digits.length;
        for (let place = 0; place < digits.length; place += 1) byteList.digits[value * 3 + place] = digits.charCodeAt(place);
      }
    }
    const { digits, digitCount, decoder } = byteList;
    // Each byte takes at most three digits and a comma.
    const text = new Uint8Array(bytes.length * 4);
    let end = 0;
    for (let i = 0; i < bytes.length; i += 1) {
      const value = bytes[i];
      const first = value * 3;
      // All three places are written; the comma and the next value overwrite the unused ones.
      text[end] = digits[first];
      text[end + 1] = digits[first + 1];
      text[end + 2] = digits[first + 2];
      end += digitCount[value];
      text[end] = 0x2c;
      end += 1;
    }
    return decoder.decode(text.subarray(0, Math.max(end - 1, 0)));
  }

  // Sends the call that callText(id) writes; settles with its answer.
  function post(callText) {
    return new Promise((resolve, reject) => {
      lastCallId += 1;
      const id = lastCallId;
      pendingCalls.set(id, { resolve, reject });
      let reply;
      try {
        reply = window.webkit.messageHandlers.quillet.postMessage(callText(id));
      } catch (error) {
        pendingCalls.delete(id);
        reject(String(error));
        return;
      }
      if (reply && typeof reply.then === 'function') {
        reply.then(
          (answer) => settleFromReply(id, answer),
          (error) => settleCall({ id, ok: false, error: String(error) }),
        );
      }
    });
  }

  // The reply to call id: its answer as an object or as JSON text, or nothing.
  function settleFromReply(id, answer) {
    if (answer === undefined || answer === null) return;
    let message = answer;
    if (typeof answer === 'string') {
      try {
        message = JSON.parse(answer);
      } catch (error) {
        message = { id, ok: false, error: `unreadable answer: ${error.message}` };
      }
    }
    if (message !== null && typeof message === 'object' && message.id === id) settleCall(message);
  }

  function deliverToCallback(number, payload) {
    const callback = callbacks.get(number);
    if (!callback) return;
    if (callback.once) callbacks.delete(number);
    callback.fn(payload);
  }

  function settleCall(message) {
    const call = pendingCalls.get(message.id);
    if (!call) return;
    pendingCalls.delete(message.id);
    if (message.ok) call.resolve(message.value ?? null);
    else call.reject(message.error);
  }

  function receive(message) {
    if (message === null || typeof message !== 'object') return;
    if ('callback' in message) deliverToCallback(message.callback, message.payload);
    else settleCall(message);
  }

  Object.defineProperty(window, '__quilletReceive', { value: receive });

  const windowLabel = 'main';
  const onOwnWindow = (command, extra = {}) =>
    invoke(`plugin:window|${command}`, { label: windowLabel, ...extra });

  async function listen(event, handler) {
    const handlerNumber = transformCallback(handler);
    let listenerId;
    try {
      listenerId = await invoke('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: handlerNumber,
      });
    } catch (error) {
      callbacks.delete(handlerNumber);
      throw error;
    }
    return () => {
      callbacks.delete(handlerNumber);
      return unlisten(event, listenerId);
    };
  }

  function unlisten(event, listenerId) {
    return invoke('plugin:event|unlisten', { event, eventId: listenerId });
  }

  window.quillet = {
    core: { invoke, transformCallback },
    app: {
      version: () => invoke('plugin:app|version'),
      relaunch: () => invoke('relaunch_app'),
    },
    event: { listen, unlisten },
    window: {
      label: windowLabel,
      logicalSize: (width, height) => ({ Logical: { width, height } }),
      physicalPosition: (x, y) => ({ Physical: { x, y } }),
      // effects: null removes the backdrop, else {effects: [names], state?, radius?, color?}
      setEffects: (effects) => onOwnWindow('set_effects', { value: effects }),
      setAlwaysOnBottom: (on) => onOwnWindow('set_always_on_bottom', { value: on }),
      setSkipTaskbar: (skip) => onOwnWindow('set_skip_taskbar', { value: skip }),
      setSize: (size) => onOwnWindow('set_size', { value: size }),
      setPosition: (position) => onOwnWindow('set_position', { value: position }),
      scaleFactor: () => onOwnWindow('scale_factor'),
      outerSize: () => onOwnWindow('outer_size'),
      startResizeDragging: (direction) =>
        onOwnWindow('start_resize_dragging', { value: direction }),
      minimize: () => onOwnWindow('minimize'),
      close: () => onOwnWindow('close'),
      // image: a handle from image.create, or {rgba, width, height}
      setIcon: (image) => onOwnWindow('set_icon', { value: image }),
    },
    tray: {
      setIcon: (rgba, width, height) => invokeWithPixels('set_tray_icon', rgba, width, height),
      shown: () => invoke('tray_shown'),
    },
    image: {
      // rgba: any array-like of bytes; typed arrays would otherwise serialise as objects
      create: (rgba, width, height) => invokeWithPixels('plugin:image|new', rgba, width, height),
    },
  };
})();
