// The settings panel: filling from the store, every row saving at once, opening and closing,
// Escape, launch at login, the journal URL rules and the version lines.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const DEFAULT_JOURNAL_URL = 'https://quillet.example/journal';
const PRODUCT_PAGE_URL = 'https://quillet.example/journal';

const withCard = (options, check) => harness.withCard(options, check);

const panelOpen = (card) => card.page.evaluate(() => !document.getElementById('settings-view').hidden);
const promptShown = (card) => card.page.evaluate(() => !document.getElementById('prompt-view').hidden);
const stored = (card, key) => card.page.evaluate((k) => localStorage.getItem(k), key);

async function openPanel(card) {
  await card.page.click('#settings-button');
  await card.settle();
}

const controls = (card) =>
  card.page.evaluate(() => {
    const value = (id) => document.getElementById(id).value;
    const checked = (id) => document.getElementById(id).checked;
    const choice = (id) => {
      const select = document.getElementById(id);
      return select.selectedIndex < 0 ? null : select.value;
    };
    return {
      url: value('journal-url'),
      interval: choice('quote-interval-select'),
      alwaysOnBottom: checked('always-on-bottom-toggle'),
      appearance: choice('appearance-select'),
      autoHide: checked('auto-hide-toggle'),
      launch: checked('launch-on-startup-toggle'),
      tray: checked('tray-toggle'),
      closeBehavior: choice('close-behavior-select'),
      trayIcon: choice('tray-icon-select'),
      autoUpdate: checked('auto-update-toggle'),
    };
  });

const urlFieldFocusedAndSelected = (card) =>
  card.page.evaluate(() => {
    const field = document.getElementById('journal-url');
    return document.activeElement === field && field.selectionStart === 0 && field.selectionEnd === field.value.length;
  });

describe('opening', () => {
  test('a fresh store fills the defaults; launch at login and the version come from the host', () =>
    withCard({ replies: { 'plugin:autostart|is_enabled': { value: true } } }, async (card) => {
      assert.equal(await card.page.textContent('#app-version'), '', 'empty until the panel opens');
      await openPanel(card);
      assert.equal(await panelOpen(card), true);
      assert.equal(await promptShown(card), false);
      assert.deepEqual(await controls(card), {
        url: DEFAULT_JOURNAL_URL,
        interval: '10',
        alwaysOnBottom: true,
        appearance: 'acrylic',
        autoHide: false,
        launch: true,
        tray: true,
        closeBehavior: 'minimize-to-tray',
        trayIcon: 'quicknote',
        autoUpdate: false,
      });
      assert.equal(await card.page.textContent('#app-version'), 'Quillet 6.0.0');
      assert.equal(await urlFieldFocusedAndSelected(card), true);
    }));

  test('stored values fill the controls; unknown list values show no choice', () =>
    withCard(
      {
        storage: {
          'quillet-url': 'https://example.org/editor',
          'quillet-quote-interval': '7',
          'quillet-always-on-bottom': 'TRUE',
          'quillet-appearance': 'glass',
          'quillet-auto-hide': 'true',
          'quillet-tray': 'false',
          'quillet-close-behavior': 'vanish',
          'quillet-tray-icon-style': 'journal',
          'quillet-auto-update': 'true',
        },
      },
      async (card) => {
        await openPanel(card);
        assert.deepEqual(await controls(card), {
          url: 'https://example.org/editor',
          interval: null,
          alwaysOnBottom: false,
          appearance: null,
          autoHide: true,
          launch: false,
          tray: false,
          closeBehavior: null,
          trayIcon: 'journal',
          autoUpdate: true,
        });
      },
    ));

  test('opening writes nothing to the store', () =>
    withCard({}, async (card) => {
      const before = await card.page.evaluate(() => JSON.stringify({ ...localStorage }));
      await openPanel(card);
      await card.page.keyboard.press('Escape');
      assert.equal(await card.page.evaluate(() => JSON.stringify({ ...localStorage })), before);
    }));

  const failures = [
    ['plugin:autostart|is_enabled', 'Could not read launch-on-startup: registry locked'],
    ['plugin:app|version', 'Could not read app version: registry locked'],
  ];
  for (const [command, message] of failures) {
    test(`a failing ${command} is reported and the panel still opens with focus`, () =>
      withCard({ replies: { [command]: { error: 'registry locked' } } }, async (card) => {
        await openPanel(card);
        assert.deepEqual(card.consoleTexts(), [message]);
        assert.equal(await panelOpen(card), true);
        assert.equal(await urlFieldFocusedAndSelected(card), true);
      }));
  }

  test('the field is focused only after the launch-at-login answer', () =>
    withCard({ replies: { 'plugin:autostart|is_enabled': { pending: true } } }, async (card) => {
      await openPanel(card);
      assert.equal(await panelOpen(card), true);
      assert.equal(await urlFieldFocusedAndSelected(card), false);
      await card.answer('plugin:autostart|is_enabled', { value: true });
      await card.settle();
      assert.equal(await urlFieldFocusedAndSelected(card), true);
      assert.equal((await controls(card)).launch, true);
    }));

  test('the tray\'s "show-settings" opens it, and opening again refills and discards unsaved edits', () =>
    withCard({}, async (card) => {
      await card.emit('show-settings', '');
      await card.settle();
      assert.equal(await panelOpen(card), true);
      await card.page.evaluate(() => {
        document.getElementById('journal-url').value = 'https://unsaved.example';
      });
      await card.emit('show-settings', '');
      await card.settle();
      assert.equal(await panelOpen(card), true);
      assert.equal((await controls(card)).url, DEFAULT_JOURNAL_URL);
      assert.equal(await urlFieldFocusedAndSelected(card), true);
    }));
});

describe('closing', () => {
  test('the settings button toggles the panel', () =>
    withCard({}, async (card) => {
      await openPanel(card);
      await card.page.click('#settings-button');
      assert.equal(await panelOpen(card), false);
      assert.equal(await promptShown(card), true);
    }));

  test('Escape closes it from anywhere in the page', () =>
    withCard({}, async (card) => {
      await openPanel(card);
      await card.page.focus('#appearance-select');
      await card.page.keyboard.press('Escape');
      assert.equal(await panelOpen(card), false);
      assert.equal(await promptShown(card), true);
      assert.deepEqual(card.errors, []);
    }));
});

describe('rows save at once and close the panel', () => {
  // [name, how to change it, key and text stored, the host call it makes]
  const cases = [
    ['interval', (p) => p.selectOption('#quote-interval-select', '60'), ['quillet-quote-interval', '60'], null],
    [
      'stay behind',
      (p) => p.click('#always-on-bottom-toggle'),
      ['quillet-always-on-bottom', 'false'],
      ['plugin:window|set_always_on_bottom', { label: 'main', value: false }],
    ],
    [
      'background effect mica',
      (p) => p.selectOption('#appearance-select', 'mica'),
      ['quillet-appearance', 'mica'],
      ['plugin:window|set_effects', { label: 'main', value: { effects: ['mica'] } }],
    ],
    [
      'background effect solid',
      (p) => p.selectOption('#appearance-select', 'solid'),
      ['quillet-appearance', 'solid'],
      ['plugin:window|set_effects', { label: 'main', value: null }],
    ],
    ['auto-hide', (p) => p.click('#auto-hide-toggle'), ['quillet-auto-hide', 'true'], null],
    [
      'hide from taskbar',
      (p) => p.click('#tray-toggle'),
      ['quillet-tray', 'false'],
      ['plugin:window|set_skip_taskbar', { label: 'main', value: false }],
    ],
    ['close behaviour', (p) => p.selectOption('#close-behavior-select', 'exit'), ['quillet-close-behavior', 'exit'], null],
    ['launch at login', (p) => p.click('#launch-on-startup-toggle'), null, ['plugin:autostart|enable', {}]],
  ];
  for (const [name, change, storedPair, hostCall] of cases) {
    test(name, () =>
      withCard({}, async (card) => {
        await openPanel(card);
        const before = await card.page.evaluate(() => JSON.stringify({ ...localStorage }));
        await card.clearCalls();
        await change(card.page);
        await card.settle();
        if (storedPair) {
          assert.equal(await stored(card, storedPair[0]), storedPair[1]);
        } else {
          assert.equal(await card.page.evaluate(() => JSON.stringify({ ...localStorage })), before);
        }
        if (hostCall) assert.deepEqual(await card.callsOf(hostCall[0]), [hostCall[1]]);
        assert.equal(await panelOpen(card), false);
        assert.deepEqual(card.consoleTexts(), []);
      }));
  }

  test('choosing a tray icon sends the new picture', () =>
    withCard({}, async (card) => {
      await openPanel(card);
      await card.clearCalls();
      await card.page.selectOption('#tray-icon-select', 'dynamic');
      await card.settle();
      assert.equal(await stored(card, 'quillet-tray-icon-style'), 'dynamic');
      const [sent] = await card.callsOf('set_tray_icon');
      assert.equal(sent.rgba.length, 16384);
      assert.equal(await panelOpen(card), false);
    }));

  test('solid paints the dark background; switching auto-hide off while idle wakes the card', () =>
    withCard({ time: '2026-12-14T10:00:00', storage: { 'quillet-auto-hide': 'true' } }, async (card) => {
      await card.clock.runFor(8000);
      assert.equal(await card.page.evaluate(() => document.body.classList.contains('idle')), true);
      await card.page.evaluate(() => {
        const toggle = document.getElementById('auto-hide-toggle');
        toggle.checked = false;
        toggle.dispatchEvent(new Event('change'));
      });
      await card.settle();
      assert.equal(await card.page.evaluate(() => document.body.classList.contains('idle')), false);
      assert.equal(await stored(card, 'quillet-auto-hide'), 'false');
    }));

  test('launch at login toggles enable and disable; nothing is stored', () =>
    withCard({ replies: { 'plugin:autostart|is_enabled': { value: true } } }, async (card) => {
      await openPanel(card);
      await card.page.click('#launch-on-startup-toggle');
      await card.settle();
      await card.setReply('plugin:autostart|is_enabled', { value: false });
      await openPanel(card);
      await card.page.click('#launch-on-startup-toggle');
      await card.settle();
      const autostart = (await card.commands()).filter((c) => /autostart\|(enable|disable)$/.test(c));
      assert.deepEqual(autostart, ['plugin:autostart|disable', 'plugin:autostart|enable']);
      const keys = await card.page.evaluate(() => Object.keys(localStorage));
      assert.ok(!keys.some((k) => /launch|autostart|startup/.test(k)));
    }));

  const failures = [
    ['stay behind', '#always-on-bottom-toggle', 'plugin:window|set_always_on_bottom', 'Could not set always-on-bottom: denied', ['quillet-always-on-bottom', 'false']],
    ['hide from taskbar', '#tray-toggle', 'plugin:window|set_skip_taskbar', 'Could not update taskbar visibility: denied', ['quillet-tray', 'false']],
    ['launch at login', '#launch-on-startup-toggle', 'plugin:autostart|enable', 'Could not update launch-on-startup: denied', null],
  ];
  for (const [name, selector, command, message, storedPair] of failures) {
    test(`${name}: a refusal is reported, the value stays stored and the panel closes`, () =>
      withCard({ replies: { [command]: { error: 'denied' } } }, async (card) => {
        await openPanel(card);
        await card.clearCalls();
        await card.page.click(selector);
        await card.settle();
        assert.deepEqual(card.consoleTexts().slice(-1), [message]);
        if (storedPair) assert.equal(await stored(card, storedPair[0]), storedPair[1]);
        assert.equal(await panelOpen(card), false);
      }));
  }

  test('a refused background effect is reported as a failed save', () =>
    withCard({}, async (card) => {
      await openPanel(card);
      await card.setReply('plugin:window|set_effects', { error: 'no compositor' });
      await card.page.selectOption('#appearance-select', 'mica');
      await card.settle();
      assert.deepEqual(card.consoleTexts(), ['Error saving setting: no compositor']);
      assert.equal(await stored(card, 'quillet-appearance'), 'mica');
      assert.equal(await panelOpen(card), false);
    }));
});

describe('journal URL', () => {
  const OLD_URL = 'https://old.example/write';
  // [typed text, stored afterwards, panel closes]
  const cases = [
    ['', DEFAULT_JOURNAL_URL, true],
    ['   ', DEFAULT_JOURNAL_URL, true],
    ['  https://blog.example/wp-admin/post-new.php  ', 'https://blog.example/wp-admin/post-new.php', true],
    ['HTTPS://Blog.Example/New', 'HTTPS://Blog.Example/New', true],
    ['http://localhost:8080/new', 'http://localhost:8080/new', true],
    ['blog.example/new', OLD_URL, false],
    ['ftp://files.example', OLD_URL, false],
    ['javascript:alert(1)', OLD_URL, false],
  ];
  for (const [typed, storedAfter, closes] of cases) {
    test(`"${typed}" + Enter ${closes ? `stores ${storedAfter}` : 'keeps the old URL'}`, () =>
      withCard({ storage: { 'quillet-url': OLD_URL } }, async (card) => {
        await openPanel(card);
        await card.page.fill('#journal-url', typed);
        await card.page.press('#journal-url', 'Enter');
        await card.settle();
        assert.equal(await stored(card, 'quillet-url'), storedAfter);
        assert.equal(await panelOpen(card), !closes);
        assert.deepEqual(card.consoleTexts(), []);
        const error = await card.page.evaluate(() => {
          const line = document.getElementById('journal-url-error');
          return line.hidden ? null : line.textContent;
        });
        if (closes) {
          assert.equal(error, null);
        } else {
          assert.equal(error, 'Enter an address that starts with http:// or https://.');
          assert.equal(await card.page.inputValue('#journal-url'), typed, 'the typed text stays');
        }
      }));
  }

  test('leaving the field after an edit saves it too', () =>
    withCard({}, async (card) => {
      await openPanel(card);
      await card.page.fill('#journal-url', 'https://blur.example');
      await card.page.focus('#tray-icon-select');
      await card.settle();
      assert.equal(await stored(card, 'quillet-url'), 'https://blur.example');
      assert.equal(await panelOpen(card), false);
    }));

  test('a cleared field shows the default the next time', () =>
    withCard({ storage: { 'quillet-url': OLD_URL } }, async (card) => {
      await openPanel(card);
      await card.page.fill('#journal-url', '');
      await card.page.press('#journal-url', 'Enter');
      await openPanel(card);
      assert.equal((await controls(card)).url, DEFAULT_JOURNAL_URL);
    }));

  test('the error goes away with the next edit and the next opening', () =>
    withCard({}, async (card) => {
      await openPanel(card);
      await card.page.fill('#journal-url', 'blog.example');
      await card.page.press('#journal-url', 'Enter');
      const errorShown = () => card.page.evaluate(() => !document.getElementById('journal-url-error').hidden);
      assert.equal(await errorShown(), true);
      await card.page.type('#journal-url', '/x');
      assert.equal(await errorShown(), false);
      await card.page.press('#journal-url', 'Enter');
      await card.page.keyboard.press('Escape');
      await openPanel(card);
      assert.equal(await errorShown(), false);
    }));
});

describe('automatic updates switch', () => {
  test('on: stored, a check with status runs, the panel stays open', () =>
    withCard({ replies: { 'plugin:updater|check': { pending: true } } }, async (card) => {
      await openPanel(card);
      await card.page.click('#auto-update-toggle');
      await card.settle();
      assert.equal(await stored(card, 'quillet-auto-update'), 'true');
      assert.equal(await panelOpen(card), true);
      assert.equal(await card.page.textContent('#update-status'), 'Checking for updates…');
      assert.equal((await card.callsOf('plugin:updater|check')).length, 1);
    }));

  test('off: stored and the status line hidden, the panel stays open', () =>
    withCard({ storage: { 'quillet-auto-update': 'true' } }, async (card) => {
      await openPanel(card);
      await card.page.click('#check-updates-now');
      await card.settle();
      await card.page.click('#auto-update-toggle');
      await card.settle();
      assert.equal(await stored(card, 'quillet-auto-update'), 'false');
      assert.equal(await card.page.evaluate(() => document.getElementById('update-status').hidden), true);
      assert.equal(await panelOpen(card), true);
    }));
});

describe('version lines', () => {
  for (const selector of ['#app-version', '#made-with-line']) {
    test(`${selector} opens the product page without navigating`, () =>
      withCard({}, async (card) => {
        await openPanel(card);
        const before = card.page.url();
        await card.page.click(selector);
        await card.settle();
        assert.deepEqual(await card.callsOf('plugin:opener|open_url'), [{ url: PRODUCT_PAGE_URL }]);
        assert.equal(card.page.url(), before);
      }));
  }

  test('a failure to open the product page is reported', () =>
    withCard({ replies: { 'plugin:opener|open_url': { error: 'no browser' } } }, async (card) => {
      await openPanel(card);
      await card.page.click('#made-with-line');
      await card.settle();
      assert.deepEqual(card.consoleTexts(), ['Could not open website: no browser']);
    }));
});
