// Window behaviours driven by the page: appearance, start-up window flags, auto-hide, compact
// state, responsive first size, first-run placement, resize handles and title-bar buttons.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

// A Monday, so that the compact date line is easy to tell from the full one.
const MONDAY = '2026-12-14T10:00:00';

const withCard = (options, check) => harness.withCard(options, check);

const bodyHasClass = (card, name) => card.page.evaluate((n) => document.body.classList.contains(n), name);
const stored = (card, key) => card.page.evaluate((k) => localStorage.getItem(k), key);

// Reloads the page with a script that runs before the page's own (the bridge and the fake host
// are set up again; the store is kept).
async function reloadWith(card, script, arg) {
  await card.page.addInitScript(script, arg);
  await card.page.reload();
  await card.settle();
}

describe('appearance at start-up', () => {
  const cases = [
    ['absent', undefined, { effects: ['acrylic'] }, false, 'acrylic'],
    ['"acrylic"', 'acrylic', { effects: ['acrylic'] }, false, 'acrylic'],
    ['"mica"', 'mica', { effects: ['mica'] }, false, 'mica'],
    ['"solid"', 'solid', null, true, 'solid'],
    ['an unknown name', 'glass', { effects: ['acrylic'] }, false, 'glass'],
  ];
  for (const [name, appearance, effects, solid, storedAfter] of cases) {
    test(`${name} asks for ${JSON.stringify(effects)} and stores ${storedAfter}`, () =>
      withCard({ storage: appearance ? { 'quillet-appearance': appearance } : {} }, async (card) => {
        const [first] = await card.callsOf('plugin:window|set_effects');
        assert.deepEqual(first, { label: 'main', value: effects });
        assert.equal(await bodyHasClass(card, 'effect-solid'), solid);
        assert.equal(await stored(card, 'quillet-appearance'), storedAfter);
      }));
  }

  test('a refused appearance is reported and the look stays applied', () =>
    withCard(
      { storage: { 'quillet-appearance': 'solid' }, replies: { 'plugin:window|set_effects': { error: 'no compositor' } } },
      async (card) => {
        assert.deepEqual(card.consoleTexts(), ['Could not apply startup appearance: no compositor']);
        assert.equal(await bodyHasClass(card, 'effect-solid'), true);
        assert.equal(await stored(card, 'quillet-appearance'), 'solid');
      },
    ));
});

describe('window flags at start-up', () => {
  const cases = [
    ['absent keys', {}, true, true],
    ['"true"', { 'quillet-always-on-bottom': 'true', 'quillet-tray': 'true' }, true, true],
    ['"false"', { 'quillet-always-on-bottom': 'false', 'quillet-tray': 'false' }, false, false],
    ['"TRUE" in capitals', { 'quillet-always-on-bottom': 'TRUE', 'quillet-tray': 'TRUE' }, false, false],
  ];
  for (const [name, storage, onBottom, skipTaskbar] of cases) {
    test(`${name}: always-on-bottom ${onBottom}, skip-taskbar ${skipTaskbar}`, () =>
      withCard({ storage }, async (card) => {
        assert.deepEqual(await card.callsOf('plugin:window|set_always_on_bottom'), [{ label: 'main', value: onBottom }]);
        assert.deepEqual(await card.callsOf('plugin:window|set_skip_taskbar'), [{ label: 'main', value: skipTaskbar }]);
      }));
  }

  test('refusals are not reported', () =>
    withCard(
      {
        replies: {
          'plugin:window|set_always_on_bottom': { error: 'refused' },
          'plugin:window|set_skip_taskbar': { error: 'refused' },
        },
      },
      async (card) => assert.deepEqual(card.consoleTexts(), []),
    ));
});

describe('responsive first size', () => {
  const cases = [
    [1920, 1080, 250, 250],
    [2560, 1440, 320, 288],
    [3840, 2160, 480, 432],
    [5120, 2880, 640, 560],
    [1366, 768, 250, 250],
    [2004, 1402, 251, 280], // 250.5 and 280.4: halves round up
  ];
  for (const [screenWidth, screenHeight, width, height] of cases) {
    test(`a ${screenWidth} x ${screenHeight} screen gives ${width} x ${height}`, () =>
      withCard({ screen: { width: screenWidth, height: screenHeight } }, async (card) => {
        assert.deepEqual(await card.callsOf('plugin:window|set_size'), [
          { label: 'main', value: { Logical: { width, height } } },
        ]);
      }));
  }

  for (const [width, height] of [[400, 300], [350, 276], [349, 275]]) {
    test(`a window restored to ${width} x ${height} keeps its size`, () =>
      withCard({ viewport: { width, height }, screen: { width: 2560, height: 1440 } }, async (card) => {
        assert.deepEqual(await card.callsOf('plugin:window|set_size'), []);
      }));
  }
});

describe('compact state', () => {
  test('follows the viewport height at start and on every resize, and renders the date line again', () =>
    withCard({ time: MONDAY, viewport: { width: 320, height: 288 } }, async (card) => {
      const dateLine = () => card.page.textContent('#titlebar-date');
      assert.equal(await bodyHasClass(card, 'compact'), false);
      assert.equal(await dateLine(), 'Monday, Dec 14');
      for (const [height, compact, text] of [
        [275, true, 'Monday'],
        [276, false, 'Monday, Dec 14'],
        [250, true, 'Monday'],
      ]) {
        await card.page.setViewportSize({ width: 320, height });
        await card.settle();
        // The resize event comes with the next rendering step, which a busy machine may delay.
        for (let tries = 0; tries < 50 && (await bodyHasClass(card, 'compact')) !== compact; tries++) {
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        assert.equal(await bodyHasClass(card, 'compact'), compact, `height ${height}`);
        assert.equal(await dateLine(), text, `height ${height}`);
      }
    }));
});

// Work area given to the page as the web view would report it (logical pixels).
function setWorkArea({ availLeft, availTop, availWidth, availHeight }) {
  const values = { availLeft, availTop, availWidth, availHeight };
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(Screen.prototype, name, { get: () => value, configurable: true });
  }
}

describe('first-run placement', () => {
  const cases = [
    [
      'taskbar at the bottom, scale 1',
      { availLeft: 0, availTop: 0, availWidth: 1920, availHeight: 1040 },
      1,
      { width: 250, height: 250 },
      { x: 1920 - 250 - 12, y: 1040 - 250 - 12 },
    ],
    [
      'taskbar at the bottom, scale 1.25',
      { availLeft: 0, availTop: 0, availWidth: 1536, availHeight: 824 },
      1.25,
      { width: 313, height: 313 },
      { x: 1920 - 313 - 15, y: 1030 - 313 - 15 },
    ],
    [
      'a panel along the top, scale 1',
      { availLeft: 0, availTop: 32, availWidth: 1920, availHeight: 1048 },
      1,
      { width: 250, height: 250 },
      { x: 1920 - 250 - 12, y: 1080 - 250 - 12 },
    ],
    [
      'a dock on the left, scale 2',
      { availLeft: 70, availTop: 0, availWidth: 1850, availHeight: 1080 },
      2,
      { width: 500, height: 500 },
      { x: 3840 - 500 - 24, y: 2160 - 500 - 24 },
    ],
  ];
  for (const [name, workArea, scale, outer, position] of cases) {
    test(`${name}: moves to ${position.x}, ${position.y} and writes the flag`, async () => {
      const card = await harness.open({
        replies: { 'plugin:window|scale_factor': { value: scale }, 'plugin:window|outer_size': { value: outer } },
      });
      try {
        await card.page.evaluate(() => localStorage.removeItem('quillet-default-positioned'));
        await reloadWith(card, setWorkArea, workArea);
        assert.deepEqual(await card.callsOf('plugin:window|set_position'), [
          { label: 'main', value: { Physical: position } },
        ]);
        assert.equal(await stored(card, 'quillet-default-positioned'), '1');
      } finally {
        await card.close();
      }
    });
  }

  test('with the flag written the card is never moved', () =>
    withCard({ storage: { 'quillet-default-positioned': '1' } }, async (card) => {
      const commands = await card.commands();
      for (const cmd of ['plugin:window|scale_factor', 'plugin:window|outer_size', 'plugin:window|set_position']) {
        assert.ok(!commands.includes(cmd), cmd);
      }
    }));

  for (const failing of ['plugin:window|scale_factor', 'plugin:window|outer_size', 'plugin:window|set_position']) {
    test(`a failing ${failing} is reported and leaves the flag unwritten`, () =>
      withCard({ replies: { [failing]: { error: 'no monitor' } } }, async (card) => {
        assert.deepEqual(card.consoleTexts(), ['Could not apply default position: no monitor']);
        assert.equal(await stored(card, 'quillet-default-positioned'), null);
      }));
  }
});

describe('auto-hide', () => {
  const idleOptions = (storage = {}, replies = {}) => ({
    time: MONDAY,
    storage: { 'quillet-auto-hide': 'true', ...storage },
    replies,
  });
  const effectsCalls = (card) => card.callsOf('plugin:window|set_effects');

  test('8 seconds without activity enter the idle state; pointer movement leaves it', () =>
    withCard(idleOptions(), async (card) => {
      await card.page.mouse.move(10, 10); // restarts the timer at a known time
      await card.clearCalls();
      await card.clock.runFor(7999);
      assert.equal(await bodyHasClass(card, 'idle'), false);
      assert.deepEqual(await effectsCalls(card), []);
      await card.clock.runFor(1);
      assert.equal(await bodyHasClass(card, 'idle'), true);
      assert.deepEqual(await effectsCalls(card), [{ label: 'main', value: null }]);

      await card.clearCalls();
      await card.page.mouse.move(100, 100);
      await card.page.mouse.move(120, 110);
      await card.settle();
      assert.equal(await bodyHasClass(card, 'idle'), false);
      assert.deepEqual(await effectsCalls(card), [{ label: 'main', value: { effects: ['acrylic'] } }]);
    }));

  test('pointer movement restarts the timer without host requests; typing does not', () =>
    withCard(idleOptions(), async (card) => {
      await card.clearCalls();
      await card.clock.runFor(5000);
      await card.page.mouse.move(50, 60);
      await card.page.mouse.move(55, 65);
      await card.clock.runFor(5000);
      assert.equal(await bodyHasClass(card, 'idle'), false);
      assert.deepEqual(await effectsCalls(card), []);
      await card.page.keyboard.press('a');
      await card.clock.runFor(3100);
      assert.equal(await bodyHasClass(card, 'idle'), true);
    }));

  test('the solid appearance keeps its look in the idle state and is re-applied on leaving it', () =>
    withCard(idleOptions({ 'quillet-appearance': 'solid' }), async (card) => {
      await card.clearCalls();
      await card.clock.runFor(8000);
      assert.equal(await bodyHasClass(card, 'idle'), true);
      assert.equal(await bodyHasClass(card, 'effect-solid'), true);
      await card.page.mouse.move(30, 40);
      await card.settle();
      assert.deepEqual(await effectsCalls(card), [
        { label: 'main', value: null },
        { label: 'main', value: null },
      ]);
      assert.equal(await bodyHasClass(card, 'effect-solid'), true);
    }));

  test('refused effect changes are reported; the class still follows', () =>
    withCard(idleOptions({}, { 'plugin:window|set_effects': { error: 'busy' } }), async (card) => {
      await card.clock.runFor(8000);
      await card.page.mouse.move(30, 40);
      await card.settle();
      assert.equal(await bodyHasClass(card, 'idle'), false);
      const messages = card.consoleTexts().filter((t) => t.startsWith('Could not update window effects'));
      assert.deepEqual(messages, [
        'Could not update window effects for auto-hide: busy',
        'Could not update window effects for auto-hide: busy',
      ]);
    }));

  test('stays awake with auto-hide off', () =>
    withCard({ time: MONDAY }, async (card) => {
      await card.clock.runFor(60_000);
      assert.equal(await bodyHasClass(card, 'idle'), false);
    }));
});

describe('resize handles', () => {
  const cases = [
    ['.resize-west', 'left', 'West'],
    ['.resize-east', 'left', 'East'],
    ['.resize-south', 'left', 'South'],
    ['.resize-southwest', 'left', 'SouthWest'],
    ['.resize-southeast', 'left', 'SouthEast'],
    ['.resize-east', 'right', 'East'],
    ['.resize-south', 'middle', 'South'],
  ];
  for (const [selector, button, direction] of cases) {
    test(`a ${button} press on ${selector} starts a ${direction} resize`, () =>
      withCard({}, async (card) => {
        const box = await card.page.locator(selector).boundingBox();
        await card.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await card.page.mouse.down({ button });
        await card.page.mouse.up({ button });
        await card.settle();
        assert.deepEqual(await card.callsOf('plugin:window|start_resize_dragging'), [
          { label: 'main', value: direction },
        ]);
      }));
  }
});

describe('title-bar buttons', () => {
  test('minimize minimizes', () =>
    withCard({}, async (card) => {
      await card.page.click('#titlebar-minimize');
      await card.settle();
      assert.deepEqual(await card.callsOf('plugin:window|minimize'), [{ label: 'main' }]);
    }));

  const cases = [
    ['"exit"', 'exit', 'true', 'close'],
    ['"exit" without the tray', 'exit', 'false', 'close'],
    ['"minimize-to-tray"', 'minimize-to-tray', 'true', 'minimize'],
    ['"minimize-to-tray" without the tray', 'minimize-to-tray', 'false', 'close'],
    ['an unknown behaviour', 'vanish', 'true', 'minimize'],
    ['an unknown behaviour without the tray', 'vanish', 'false', 'close'],
    ['the defaults', undefined, undefined, 'minimize'],
    ['the defaults where no tray shows the icon', undefined, undefined, 'close', { value: false }],
    ['"minimize-to-tray" where no tray shows the icon', 'minimize-to-tray', 'true', 'close', { value: false }],
    ['the defaults and a host that cannot tell', undefined, undefined, 'minimize', { error: 'unknown command' }],
  ];
  for (const [name, behavior, tray, command, trayShown = { value: true }] of cases) {
    test(`close with ${name} asks to ${command}`, () => {
      const storage = {};
      if (behavior) storage['quillet-close-behavior'] = behavior;
      if (tray) storage['quillet-tray'] = tray;
      return withCard({ storage, replies: { tray_shown: trayShown } }, async (card) => {
        await card.clearCalls();
        await card.page.click('#titlebar-close');
        await card.settle();
        const asked = (await card.commands()).filter((c) => /\|(close|minimize)$/.test(c));
        assert.deepEqual(asked, [`plugin:window|${command}`]);
      });
    });
  }
});
