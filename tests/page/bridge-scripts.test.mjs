// The drag-region and link-click handlers of the bridge, through the real transport.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const openFixture = () => harness.open({ path: '/__fixtures__/bridge.html', viewport: { width: 500, height: 700 } });

async function press(card, selector, clickCount = 1, button = 'left') {
  const box = await card.page.locator(selector).first().boundingBox();
  // Press near the element's left edge, on the element itself rather than on a child.
  const x = box.x + 2;
  const y = box.y + box.height / 2;
  await card.page.mouse.click(x, y, { clickCount, button });
  await card.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

const dragCommands = async (card) =>
  (await card.commands()).filter((c) => c === 'plugin:window|start_dragging' || c === 'plugin:window|internal_toggle_maximize');

describe('drag region', () => {
  const cases = [
    ['an unmarked element', '#plain', false],
    ['the marked element itself', '#marked', true],
    ['a child of an element marked with an empty value', '#marked-child', false],
    ['the element marked "true" itself', '#marked-true', true],
    ['a child of an element marked "true"', '#marked-true-child', false],
    ['a button inside a marked element', '#marked-button', false],
    ['a child of a "deep" region', '#deep-child', true],
    ['a button inside a "deep" region', '#deep-button', false],
    ['an element marked "false" inside a "deep" region', '#deep-off-child', false],
    ['a focusable element (tab index 0)', '#deep-tabindex', false],
    ['an element with tab index -1', '#deep-tabindex-minus', true],
    ['an element with a clickable role', '#deep-role', false],
    ['an element with another role', '#deep-role-other', true],
    ['an editable element', '#deep-editable', false],
    ['an element whose content-editable is "false"', '#deep-editable-off', true],
    ['a link', '#deep-link', false],
    ['a label', '#deep-label', false],
    ['a button carrying the marker itself', '#marked-in-deep', true],
  ];
  for (const [name, selector, drags] of cases) {
    test(`press on ${name} ${drags ? 'starts' : 'does not start'} a drag`, async () => {
      const card = await openFixture();
      try {
        await press(card, selector);
        const expected = drags ? [{ cmd: 'plugin:window|start_dragging', args: {} }] : [];
        const calls = (await card.calls()).filter((c) => c.cmd.startsWith('plugin:window|'));
        assert.deepEqual(calls, expected);
      } finally {
        await card.close();
      }
    });
  }

  test('a double press asks for the maximize toggle, without a window label', async () => {
    const card = await openFixture();
    try {
      await press(card, '#marked', 2);
      assert.deepEqual(await dragCommands(card), ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
      assert.deepEqual(await card.callsOf('plugin:window|internal_toggle_maximize'), [{}]);
    } finally {
      await card.close();
    }
  });

  test('a counted press cancels the default and stops other handlers; other buttons do nothing', async () => {
    const card = await openFixture();
    try {
      await card.page.evaluate(() => {
        window.pressesSeen = 0;
        document.addEventListener('mousedown', () => (window.pressesSeen += 1));
      });
      await press(card, '#marked');
      await press(card, '#marked', 1, 'right');
      await press(card, '#marked', 1, 'middle');
      assert.deepEqual(await dragCommands(card), ['plugin:window|start_dragging']);
      assert.equal(await card.page.evaluate(() => window.pressesSeen), 2);
    } finally {
      await card.close();
    }
  });
});

describe('link click', () => {
  const cases = [
    ['a link with target _blank', '#link-blank-inner', {}, 'https://example.org/blank'],
    ['a link without target', '#link-self', {}, null],
    ['a link without target, with Ctrl', '#link-self', { modifiers: ['Control'] }, 'https://example.org/self'],
    ['a link without target, with Shift', '#link-self', { modifiers: ['Shift'] }, 'https://example.org/self'],
    ['a _blank link with Alt', '#link-blank', { modifiers: ['Alt'] }, null],
    ['a _blank link with Meta', '#link-blank', { modifiers: ['Meta'] }, null],
    ['a _blank link with the middle button', '#link-blank', { button: 'middle' }, null],
    ['a mailto link', '#link-mail', {}, 'mailto:someone@example.org'],
    ['a tel link', '#link-tel', {}, 'tel:+15550100'],
    ['an ftp link', '#link-ftp', {}, null],
    ['a javascript link', '#link-js', {}, null],
    ['a link with an empty address', '#link-empty', {}, null],
    ['a link without address', '#link-none', {}, null],
    ['a link the page handles itself', '#link-handled', {}, null],
  ];
  for (const [name, selector, clickOptions, opened] of cases) {
    test(`clicking ${name} ${opened ? 'opens it' : 'opens nothing'}`, async () => {
      const card = await openFixture();
      try {
        await card.page.click(selector, clickOptions);
        await card.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        const calls = await card.callsOf('plugin:opener|open_url');
        assert.deepEqual(calls, opened ? [{ url: opened }] : []);
        if (opened) assert.equal(await card.page.evaluate(() => window.lastClickCancelled), true);
      } finally {
        await card.close();
      }
    });
  }
});

describe('transport', () => {
  test('calls resolve with the value and reject with the error text itself', async () => {
    const card = await openFixture();
    try {
      await card.setReply('plugin:app|version', { value: '6.0.0' });
      await card.setReply('plugin:autostart|enable', { error: 'Command plugin:autostart|enable not allowed by ACL' });
      const answers = await card.page.evaluate(async () => {
        const version = await window.quillet.app.version();
        const refusal = await window.quillet.autostart.enable().catch((error) => error);
        return { version, refusal, refusalIsText: typeof refusal === 'string' };
      });
      assert.deepEqual(answers, {
        version: '6.0.0',
        refusal: 'Command plugin:autostart|enable not allowed by ACL',
        refusalIsText: true,
      });
    } finally {
      await card.close();
    }
  });

  test('answers may come in any order and each reaches its own call', async () => {
    const card = await openFixture();
    try {
      await card.setReply('plugin:window|scale_factor', { pending: true });
      await card.setReply('plugin:window|outer_size', { pending: true });
      await card.page.evaluate(() => {
        window.answers = [];
        window.quillet.window.scaleFactor().then((value) => window.answers.push(['scale', value]));
        window.quillet.window.outerSize().then((value) => window.answers.push(['size', value]));
      });
      await card.answer('plugin:window|outer_size', { value: { width: 700, height: 550 } });
      await card.answer('plugin:window|scale_factor', { value: 2 });
      assert.deepEqual(await card.page.evaluate(() => window.answers), [
        ['size', { width: 700, height: 550 }],
        ['scale', 2],
      ]);
      assert.deepEqual(await card.calls(), [
        { cmd: 'plugin:window|scale_factor', args: { label: 'main' } },
        { cmd: 'plugin:window|outer_size', args: { label: 'main' } },
      ]);
    } finally {
      await card.close();
    }
  });

  test('host events reach their listeners as {event, id, payload} until unlistened', async () => {
    const card = await openFixture();
    try {
      await card.page.evaluate(async () => {
        window.delivered = [];
        window.stopListening = await window.quillet.event.listen('open-url', (event) => window.delivered.push(event));
      });
      await card.emit('open-url', 'https://example.org/');
      await card.emit('show-settings', '');
      await card.page.evaluate(() => window.stopListening());
      await card.emit('open-url', 'https://example.org/late');
      assert.deepEqual(await card.page.evaluate(() => window.delivered), [
        { event: 'open-url', id: 1, payload: 'https://example.org/' },
      ]);
      const listen = (await card.calls()).find((call) => call.cmd === 'plugin:event|listen');
      assert.deepEqual(Object.keys(listen.args).sort(), ['event', 'handler', 'target']);
      assert.deepEqual(await card.callsOf('plugin:event|unlisten'), [{ event: 'open-url', eventId: 1 }]);
    } finally {
      await card.close();
    }
  });

  test('pixels and channels travel as plain lists and callback numbers', async () => {
    const card = await openFixture();
    try {
      await card.page.evaluate(async () => {
        const bytes = [1, 2, 3, 255, 0, 128, 64, 32];
        await window.quillet.image.create(new Uint8ClampedArray(bytes), 2, 1);
        await window.quillet.image.create(new Uint8Array(bytes), 1, 2);
        await window.quillet.image.create(bytes, 2, 1);
        await window.quillet.image.create(new Uint8Array(0), 0, 0);
        await window.quillet.tray.setIcon(new Uint8Array(bytes), undefined, 2).catch(() => {});
        await window.quillet.tray.setIcon(new Uint8ClampedArray(bytes)).catch(() => {});
        await window.quillet.updater.downloadAndInstall(7, () => {});
      });
      const bytes = [1, 2, 3, 255, 0, 128, 64, 32];
      assert.deepEqual(await card.callsOf('plugin:image|new'), [
        { rgba: bytes, width: 2, height: 1 },
        { rgba: bytes, width: 1, height: 2 },
        { rgba: bytes, width: 2, height: 1 },
        { rgba: [], width: 0, height: 0 },
      ]);
      // Sizes left out stay out, as with any other argument.
      assert.deepEqual(await card.callsOf('set_tray_icon'), [{ rgba: bytes, height: 2 }, { rgba: bytes }]);
      const [install] = await card.callsOf('plugin:updater|download_and_install');
      assert.equal(install.rid, 7);
      assert.equal(typeof install.onEvent, 'number');
    } finally {
      await card.close();
    }
  });

  test('a typed array of pixels is written into exactly the text a plain list would give', async () => {
    const card = await openFixture();
    try {
      const texts = await card.page.evaluate(async () => {
        const posted = [];
        const handler = window.webkit.messageHandlers.quillet;
        const forward = handler.postMessage;
        handler.postMessage = (text) => {
          posted.push(text);
          return forward(text);
        };
        // Every byte value (one, two and three digits), then a single one and none at all.
        const all = Uint8Array.from({ length: 256 }, (_, value) => value);
        await window.quillet.tray.setIcon(all, 8, 8).catch(() => {});
        await window.quillet.image.create(new Uint8ClampedArray([7]), 1, 1).catch(() => {});
        await window.quillet.image.create(new Uint8Array(0), 0, 0);
        await window.quillet.tray.setIcon(new Uint8Array([255, 0]), undefined, 2).catch(() => {});
        return posted;
      });
      const ids = texts.map((text) => JSON.parse(text).id);
      const all = Array.from({ length: 256 }, (_, value) => value);
      assert.deepEqual(texts, [
        JSON.stringify({ id: ids[0], cmd: 'set_tray_icon', args: { rgba: all, width: 8, height: 8 } }),
        JSON.stringify({ id: ids[1], cmd: 'plugin:image|new', args: { rgba: [7], width: 1, height: 1 } }),
        JSON.stringify({ id: ids[2], cmd: 'plugin:image|new', args: { rgba: [], width: 0, height: 0 } }),
        JSON.stringify({ id: ids[3], cmd: 'set_tray_icon', args: { rgba: [255, 0], height: 2 } }),
      ]);
    } finally {
      await card.close();
    }
  });

  test('a callback made for one use is dropped after its first delivery', async () => {
    const card = await openFixture();
    try {
      const delivered = await card.page.evaluate(() => {
        const seen = [];
        const once = window.quillet.core.transformCallback((payload) => seen.push(payload), true);
        window.__quilletReceive({ callback: once, payload: 'first' });
        window.__quilletReceive({ callback: once, payload: 'second' });
        window.__quilletReceive({ id: 999, ok: true, value: 'no such call' });
        return seen;
      });
      assert.deepEqual(delivered, ['first']);
      assert.deepEqual(card.errors, []);
    } finally {
      await card.close();
    }
  });

  // How the transport answers call 1 in the page: its reply, and whether __quilletReceive also
  // delivers the answer afterwards.
  const replyCases = [
    ['the answer object', 'object', false, { value: 'by reply' }],
    ['the answer as JSON text', 'text', false, { error: 'refused by reply' }],
    ['unreadable JSON text', 'garbage', false, { error: 'unreadable answer' }],
    ['undefined, leaving the answer to __quilletReceive', 'undefined', true, { value: 'by receive' }],
    ['null, leaving the answer to __quilletReceive', 'null', true, { value: 'by receive' }],
    ['no promise at all', 'none', true, { value: 'by receive' }],
    ['a rejection', 'rejected', false, { error: 'the engine refused' }],
    ['the answer, after __quilletReceive already gave it', 'late', true, { value: 'by receive' }],
  ];
  for (const [name, mode, received, expected] of replyCases) {
    test(`a reply to postMessage that is ${name} settles the call once`, async () => {
      const card = await openFixture();
      try {
        const outcome = await card.page.evaluate(async (mode) => {
          const byReply = { ok: true, value: 'by reply' };
          const refusal = { ok: false, error: 'refused by reply' };
          const replies = {
            object: (id) => Promise.resolve({ id, ...byReply }),
            text: (id) => Promise.resolve(JSON.stringify({ id, ...refusal })),
            garbage: () => Promise.resolve('{"id": 1, "ok":'),
            undefined: () => Promise.resolve(undefined),
            null: () => Promise.resolve(null),
            none: () => undefined,
            rejected: () => Promise.reject('the engine refused'),
            late: (id) => new Promise((resolve) => setTimeout(() => resolve({ id, ...byReply }), 20)),
          };
          const posted = [];
          window.webkit = {
            messageHandlers: {
              quillet: {
                postMessage: (text) => {
                  const { id } = JSON.parse(text);
                  posted.push(id);
                  return replies[mode](id);
                },
              },
            },
          };
          const settled = [];
          const call = window.quillet.core.invoke('plugin:app|version').then(
            (value) => settled.push({ value }),
            (error) => settled.push({ error: String(error).replace(/:.*/, '') }),
          );
          await new Promise((resolve) => setTimeout(resolve, 5));
          if (['undefined', 'null', 'none', 'late'].includes(mode)) {
            window.__quilletReceive({ id: posted[0], ok: true, value: 'by receive' });
          }
          await call;
          await new Promise((resolve) => setTimeout(resolve, 40));
          return settled;
        }, mode);
        assert.deepEqual(outcome, [expected], received ? 'answered through __quilletReceive' : 'answered by the reply');
        assert.deepEqual(card.errors, []);
      } finally {
        await card.close();
      }
    });
  }

  test('the service modules attach nothing when the bridge object is missing', async () => {
    const card = await openFixture();
    try {
      const { readFileSync } = await import('node:fs');
      const scripts = ['autostart.js', 'opener.js', 'updater.js', 'window-state.js', 'drag-region.js', 'link-click.js'].map(
        (name) => readFileSync(new URL(`../../host/bridge/scripts/${name}`, import.meta.url), 'utf8'),
      );
      const after = await card.page.evaluate((sources) => {
        delete window.quillet;
        for (const source of sources) (0, eval)(source);
        return typeof window.quillet;
      }, scripts);
      assert.equal(after, 'undefined');
      assert.deepEqual(card.errors, []);
    } finally {
      await card.close();
    }
  });
});
