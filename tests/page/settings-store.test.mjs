// How the settings store reads its keys back, and what its setters write.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
let card;
before(async () => {
  harness = await startHarness();
  card = await harness.open();
});
after(() => harness.close());

const GETTERS = [
  'getJournalUrl',
  'getQuoteInterval',
  'getAlwaysOnBottom',
  'getAppearance',
  'getAutoHide',
  'getTray',
  'getCloseBehavior',
  'getTrayIconStyle',
  'getAutoUpdate',
  'isDefaultPositioned',
];

// Reads every getter over exactly the given store; NaN comes back as the text 'NaN'.
function readAll(stored) {
  return card.page.evaluate(
    async ([entries, getters]) => {
      const store = await import('/settings-store.js');
      localStorage.clear();
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      const before = JSON.stringify({ ...localStorage });
      const values = Object.fromEntries(
        getters.map((name) => {
          const value = store[name]();
          return [name, Number.isNaN(value) ? 'NaN' : value];
        }),
      );
      return { values, unchanged: JSON.stringify({ ...localStorage }) === before };
    },
    [stored, GETTERS],
  );
}

const FRESH = {
  getJournalUrl: 'https://quillet.example/journal',
  getQuoteInterval: 10,
  getAlwaysOnBottom: true,
  getAppearance: 'acrylic',
  getAutoHide: false,
  getTray: true,
  getCloseBehavior: 'minimize-to-tray',
  getTrayIconStyle: 'quicknote',
  getAutoUpdate: false,
  isDefaultPositioned: false,
};

test('a fresh store reads as the defaults, and reading writes nothing', async () => {
  const { values, unchanged } = await readAll({});
  assert.deepEqual(values, FRESH);
  assert.equal(unchanged, true);
});

// [stored key, stored text, getter, value read]
const cases = [
  ['quillet-url', '', 'getJournalUrl', 'https://quillet.example/journal'],
  ['quillet-url', 'https://example.org/write', 'getJournalUrl', 'https://example.org/write'],
  ['quillet-appearance', '', 'getAppearance', 'acrylic'],
  ['quillet-appearance', 'mica', 'getAppearance', 'mica'],
  ['quillet-appearance', 'glass', 'getAppearance', 'glass'],
  ['quillet-always-on-bottom', 'false', 'getAlwaysOnBottom', false],
  ['quillet-always-on-bottom', 'TRUE', 'getAlwaysOnBottom', false],
  ['quillet-always-on-bottom', '', 'getAlwaysOnBottom', false],
  ['quillet-always-on-bottom', 'true', 'getAlwaysOnBottom', true],
  ['quillet-tray', 'yes', 'getTray', false],
  ['quillet-auto-hide', 'true', 'getAutoHide', true],
  ['quillet-auto-update', 'true', 'getAutoUpdate', true],
  ['quillet-auto-update', 'True', 'getAutoUpdate', false],
  ['quillet-quote-interval', '30', 'getQuoteInterval', 30],
  ['quillet-quote-interval', '45', 'getQuoteInterval', 45],
  ['quillet-quote-interval', 'often', 'getQuoteInterval', 'NaN'],
  ['quillet-quote-interval', '', 'getQuoteInterval', 0],
  ['quillet-close-behavior', 'exit', 'getCloseBehavior', 'exit'],
  ['quillet-close-behavior', 'hide', 'getCloseBehavior', 'hide'],
  ['quillet-tray-icon-style', 'sparkle', 'getTrayIconStyle', 'sparkle'],
  ['quillet-default-positioned', '1', 'isDefaultPositioned', true],
  ['quillet-default-positioned', 'yes', 'isDefaultPositioned', true],
  ['quillet-default-positioned', '', 'isDefaultPositioned', false],
];
for (const [key, text, getter, expected] of cases) {
  test(`${key} holding ${JSON.stringify(text)} reads as ${JSON.stringify(expected)}`, async () => {
    const { values } = await readAll({ [key]: text });
    assert.deepEqual(values, { ...FRESH, [getter]: expected });
  });
}

test('the setters write the texts the store reads back', async () => {
  const written = await card.page.evaluate(async () => {
    const store = await import('/settings-store.js');
    localStorage.clear();
    store.setJournalUrl('https://example.org/j');
    store.setAppearance('solid');
    store.setAlwaysOnBottom(false);
    store.setTray('true');
    store.setAutoHide(true);
    store.setQuoteInterval(60);
    store.setCloseBehavior('exit');
    store.setTrayIconStyle('dynamic');
    store.setAutoUpdate(false);
    store.setDefaultPositioned();
    return { ...localStorage };
  });
  assert.deepEqual(written, {
    'quillet-url': 'https://example.org/j',
    'quillet-appearance': 'solid',
    'quillet-always-on-bottom': 'false',
    'quillet-tray': 'true',
    'quillet-auto-hide': 'true',
    'quillet-quote-interval': '60',
    'quillet-close-behavior': 'exit',
    'quillet-tray-icon-style': 'dynamic',
    'quillet-auto-update': 'false',
    'quillet-default-positioned': '1',
  });
});

test('storage the web view refuses reads as a fresh store', async () => {
  const values = await card.page.evaluate(async (getters) => {
    const store = await import('/settings-store.js');
    const realGetItem = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    };
    try {
      return Object.fromEntries(getters.map((name) => [name, store[name]()]));
    } finally {
      Storage.prototype.getItem = realGetItem;
    }
  }, GETTERS);
  assert.deepEqual(values, FRESH);
});
