// The page's start-up: the order of its host requests, the card's first state, the two host
// events of the tray menu, the glyph font check and the refresh of the date when the day changes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

// Tuesday 4 August 2026, 30 seconds before midnight in Berlin (the harness's time zone).
const BEFORE_MIDNIGHT = '2026-08-04T23:59:30+02:00';
const MINUTE = 60_000;

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const withCard = (options, check) => harness.withCard(options, check);

const settingsShows = (card) => card.page.$eval('#settings-view', (view) => !view.hidden);

describe('start-up', () => {
  test('the steps ask the host in order, without waiting for answers', async () => {
    // Held answers keep the follow-up requests (set_icon, outer_size, ...) out of the record.
    const replies = {
      'plugin:image|new': { pending: true },
      'plugin:window|scale_factor': { pending: true },
      'plugin:updater|check': { pending: true },
    };
    await withCard({ replies, storage: { 'quillet-auto-update': 'true' } }, async (card) => {
      assert.deepEqual(await card.commands(), [
        'plugin:window|set_effects',
        'plugin:window|set_always_on_bottom',
        'plugin:window|set_skip_taskbar',
        'plugin:image|new',
        'set_tray_icon',
        'plugin:updater|check',
        'plugin:event|listen',
        'plugin:event|listen',
        'plugin:window|set_size',
        'plugin:window|scale_factor',
      ]);
      const listened = (await card.callsOf('plugin:event|listen')).map(({ event, target }) => ({ event, target }));
      assert.deepEqual(listened, [
        { event: 'show-settings', target: { kind: 'Any' } },
        { event: 'open-url', target: { kind: 'Any' } },
      ]);
    });
  });

  test('the card shows a prompt and the date before the host has answered anything', async () => {
    await withCard({ replies: { '*': { pending: true } } }, async (card) => {
      assert.notEqual(await card.page.textContent('#prompt-text'), '');
      assert.notEqual(await card.page.textContent('#titlebar-date'), '');
      assert.deepEqual(card.errors, []);
    });
  });

  test('a refused start-up appearance goes to the console and the steps after it still run', async () => {
    const replies = { 'plugin:window|set_effects': { error: 'effects unsupported' } };
    await withCard({ replies }, async (card) => {
      assert.deepEqual(card.consoleTexts(), ['Could not apply startup appearance: effects unsupported']);
      const commands = await card.commands();
      for (const later of ['plugin:window|set_skip_taskbar', 'set_tray_icon', 'plugin:event|listen', 'plugin:window|set_position']) {
        assert.ok(commands.includes(later), later);
      }
    });
  });

  test('without host events in the bridge every other step still runs', async () => {
    await withCard({ withoutEvents: true }, async (card) => {
      const commands = await card.commands();
      assert.equal(commands.includes('plugin:event|listen'), false);
      for (const step of ['plugin:window|set_effects', 'set_tray_icon', 'plugin:window|set_size', 'plugin:window|set_position']) {
        assert.ok(commands.includes(step), step);
      }
      assert.notEqual(await card.page.textContent('#prompt-text'), '');
      assert.deepEqual(card.errors, []);
    });
  });

  test('a reload runs the sequence again', async () => {
    await withCard({}, async (card) => {
      await card.page.reload();
      await card.settle();
      assert.equal((await card.callsOf('plugin:event|listen')).length, 2);
      assert.notEqual(await card.page.textContent('#prompt-text'), '');
    });
  });
});

describe('host events', () => {
  test('"show-settings" opens the settings panel', async () => {
    await withCard({}, async (card) => {
      assert.equal(await settingsShows(card), false);
      await card.emit('show-settings', '');
      await card.settle();
      assert.equal(await settingsShows(card), true);
    });
  });

  test('"open-url" opens the link of the tray menu; a refusal is not reported', async () => {
    const refusal = { 'plugin:opener|open_url': { error: 'Not allowed to open url ftp://example.org/' } };
    await withCard({ replies: refusal }, async (card) => {
      await card.emit('open-url', 'https://quillet.example/journal-app-feedback');
      await card.emit('open-url', { url: 'https://example.org/' });
      await card.settle();
      assert.deepEqual(await card.callsOf('plugin:opener|open_url'), [
        { url: 'https://quillet.example/journal-app-feedback' },
      ]);
      assert.deepEqual(card.consoleTexts(), []);
      assert.deepEqual(card.errors, []);
    });
  });

  test('a refused subscription is not reported and leaves the card working', async () => {
    const replies = { 'plugin:event|listen': { error: 'Command plugin:event|listen not allowed by ACL' } };
    await withCard({ replies }, async (card) => {
      assert.deepEqual(card.consoleTexts(), []);
      assert.deepEqual(card.errors, []);
      assert.notEqual(await card.page.textContent('#prompt-text'), '');
    });
  });
});

describe('glyph font', () => {
  test('a font counts as available only when it is installed', async () => {
    await withCard({}, async (card) => {
      const answers = await card.page.evaluate(async () => {
        const { isFontAvailable } = await import('/glyph-font.js');
        const families = ['DejaVu Sans', 'DejaVu Sans Mono', 'DejaVu Serif', 'Segoe MDL2 Assets', 'No Such Font'];
        return Object.fromEntries(families.map((family) => [family, isFontAvailable(family)]));
      });
      assert.deepEqual(answers, {
        'DejaVu Sans': true,
        'DejaVu Sans Mono': true,
        'DejaVu Serif': true,
        'Segoe MDL2 Assets': false,
        'No Such Font': false,
      });
    });
  });

  test('without the glyph font the four buttons show vector icons in their text colour', async () => {
    await withCard({}, async (card) => {
      const icons = await card.page.evaluate(() =>
        ['settings-button', 'titlebar-minimize', 'titlebar-close', 'new-prompt-button'].map((id) => {
          const button = document.getElementById(id);
          const svg = button.querySelector('svg');
          const box = svg?.getBoundingClientRect();
          return {
            id,
            onlyTheIcon: button.childNodes.length === 1 && svg !== null,
            fill: svg?.querySelector('path').getAttribute('fill'),
            size: box && [box.width, box.height],
          };
        }),
      );
      assert.deepEqual(icons, [
        { id: 'settings-button', onlyTheIcon: true, fill: 'currentColor', size: [14, 14] },
        { id: 'titlebar-minimize', onlyTheIcon: true, fill: 'currentColor', size: [14, 14] },
        { id: 'titlebar-close', onlyTheIcon: true, fill: 'currentColor', size: [14, 14] },
        { id: 'new-prompt-button', onlyTheIcon: true, fill: 'currentColor', size: [18, 18] },
      ]);
    });
  });
});

describe('a new day', () => {
  const dateLine = (card) => card.page.textContent('#titlebar-date');
  const titleBarDay = (card) => card.page.textContent('.app-icon');

  test('at midnight the date line and the date icons move to the new day', async () => {
    const options = { time: BEFORE_MIDNIGHT, viewport: { width: 350, height: 300 }, storage: { 'quillet-tray-icon-style': 'dynamic' } };
    await withCard(options, async (card) => {
      assert.equal(await dateLine(card), 'Tuesday, Aug 4');
      assert.equal(await titleBarDay(card), '4');
      await card.clearCalls();
      await card.clock.runFor(MINUTE);
      await card.settle();
      assert.equal(await dateLine(card), 'Wednesday, Aug 5');
      assert.equal(await card.page.getAttribute('#titlebar-date', 'title'), 'Wednesday, August 5, 2026');
      assert.equal(await titleBarDay(card), '5');
      const commands = await card.commands();
      assert.ok(commands.includes('plugin:window|set_icon'), 'window icon');
      assert.ok(commands.includes('set_tray_icon'), 'calendar tray icon');
    });
  });

  test('the compact date line stays compact on the new day', async () => {
    const options = { time: BEFORE_MIDNIGHT, viewport: { width: 300, height: 250 } };
    await withCard(options, async (card) => {
      assert.equal(await dateLine(card), 'Tuesday');
      await card.clock.runFor(MINUTE);
      await card.settle();
      assert.equal(await dateLine(card), 'Wednesday');
    });
  });

  test('waking from sleep on a later day shows it as soon as the window is focused', async () => {
    await withCard({ time: BEFORE_MIDNIGHT, viewport: { width: 350, height: 300 } }, async (card) => {
      // Asleep: the clock jumps without running the page's timers.
      await card.clock.setSystemTime(new Date('2026-08-07T08:00:00+02:00'));
      await card.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await card.settle(1);
      assert.equal(await dateLine(card), 'Friday, Aug 7');
    });
  });

  test('the tray keeps its picture on a new day unless it shows the calendar', async () => {
    await withCard({ time: BEFORE_MIDNIGHT, storage: { 'quillet-tray-icon-style': 'quicknote' } }, async (card) => {
      await card.clearCalls();
      await card.clock.runFor(MINUTE);
      await card.settle();
      assert.equal((await card.commands()).includes('set_tray_icon'), false);
    });
  });
});
