// The prompt card: prompt choice and swaps, rotation, the date line, opening the journal, the
// copy menu.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const PROMPTS = [
  'What is one thing you can improve today that will help future you?',
  'What is taking up too much space in your mind right now?',
  'What small win can you give yourself credit for today?',
  'What would make today feel meaningful?',
  'What do you need more of in your life right now?',
  'What is one problem you can make simpler?',
  'What are you grateful for that you may be overlooking?',
  'What would you tell yourself one year ago?',
  'What is one thing you can let go of today?',
  'What is a goal worth taking one small step toward?',
  'What gave you energy today, and what drained it?',
  'What does your best next step look like?',
  'What do you want to remember about today?',
  'What would make tomorrow easier?',
];
const DEFAULT_JOURNAL_URL = 'https://quillet.example/journal';
// Wednesday 5 August 2026, mid-morning in Berlin (the harness's time zone).
const WEDNESDAY = '2026-08-05T10:00:00+02:00';
const MINUTE = 60_000;

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const withCard = (options, check) => harness.withCard(options, check);

const promptText = (card) => card.page.textContent('#prompt-text');
const dateLine = (card) =>
  card.page.$eval('#titlebar-date', (line) => ({ text: line.textContent, tooltip: line.title }));
const openedUrls = async (card) => (await card.callsOf('plugin:opener|open_url')).map((args) => args.url);
const openSettings = (card) =>
  card.page.evaluate(() => {
    document.getElementById('prompt-view').hidden = true;
    document.getElementById('settings-view').hidden = false;
  });

describe('prompt choice', () => {
  test('start-up shows the prompt of the random fraction times 14, rounded down', async () => {
    for (const [fraction, index] of [[0, 0], [0.5, 7], [0.999, 13]]) {
      await withCard({ time: WEDNESDAY, random: [fraction, 0.3] }, async (card) => {
        assert.equal(await promptText(card), PROMPTS[index]);
      });
    }
  });

  test('the new-prompt button always shows another prompt, drawing again on a repeat', async () => {
    // 0.5 -> 7 at start; the button then draws 7 twice before 2.
    await withCard({ time: WEDNESDAY, random: [0.5, 0.5, 0.55, 0.15] }, async (card) => {
      await card.page.click('#new-prompt-button');
      await card.settle();
      assert.equal(await promptText(card), PROMPTS[2]);
      assert.deepEqual(await openedUrls(card), []);
    });
  });

  test('two swaps within one animation frame show only the last', async () => {
    await withCard({ time: WEDNESDAY, random: [0, 0.3, 0.9] }, async (card) => {
      await card.page.evaluate(() => {
        document.getElementById('new-prompt-button').click();
        document.getElementById('new-prompt-button').click();
      });
      assert.equal(await card.page.$eval('#prompt-text', (p) => p.style.opacity), '0');
      await card.settle();
      assert.equal(await promptText(card), PROMPTS[12]);
      assert.equal(await card.page.$eval('#prompt-text', (p) => p.style.opacity), '1');
    });
  });
});

describe('rotation', () => {
  // [stored interval, minutes until the first swap or null for none]
  const cases = [
    [undefined, 10],
    ['1', 1],
    ['7', 7],
    ['0', null],
    ['-5', null],
    ['', null],
    ['soon', null],
  ];
  for (const [stored, minutes] of cases) {
    const name = stored === undefined ? 'no stored interval' : `stored interval ${JSON.stringify(stored)}`;
    test(`${name}: ${minutes ? `swaps every ${minutes} minutes` : 'no rotation'}`, async () => {
      const storage = stored === undefined ? {} : { 'quillet-quote-interval': stored };
      await withCard({ time: WEDNESDAY, storage }, async (card) => {
        const first = await promptText(card);
        if (minutes === null) {
          await card.clock.runFor(2 * 24 * 60 * MINUTE);
          await card.settle();
          assert.equal(await promptText(card), first);
          return;
        }
        await card.clock.runFor(minutes * MINUTE - 1000);
        await card.settle();
        assert.equal(await promptText(card), first);
        await card.clock.runFor(1000);
        await card.settle();
        const second = await promptText(card);
        assert.notEqual(second, first);
        await card.clock.runFor(minutes * MINUTE);
        await card.settle();
        assert.notEqual(await promptText(card), second);
      });
    });
  }

  test('rotation goes on while the settings panel shows', async () => {
    await withCard({ time: WEDNESDAY, storage: { 'quillet-quote-interval': '1' } }, async (card) => {
      const first = await promptText(card);
      await openSettings(card);
      await card.clock.runFor(MINUTE);
      await card.settle();
      assert.notEqual(await promptText(card), first);
    });
  });

  test('an interval longer than a timer can hold does not swap at once and over again', async () => {
    await withCard({ time: WEDNESDAY, storage: { 'quillet-quote-interval': '40000' } }, async (card) => {
      const first = await promptText(card);
      // A wrapped-around delay would swap within milliseconds.
      await card.clock.runFor(1000);
      await card.settle();
      assert.equal(await promptText(card), first);
    });
  });

  test('setting up the rotation again replaces the running timer', async () => {
    await withCard({ time: WEDNESDAY, storage: { 'quillet-quote-interval': '1' } }, async (card) => {
      await card.page.evaluate(async () => {
        localStorage.setItem('quillet-quote-interval', '0');
        (await import('/prompt-card.js')).setUpRotation();
      });
      const first = await promptText(card);
      await card.clock.runFor(10 * MINUTE);
      await card.settle();
      assert.equal(await promptText(card), first);
    });
  });
});

describe('date line', () => {
  const cases = [
    ['day 5, a Wednesday', WEDNESDAY, 300, 'Wednesday, Aug 5', 'Wednesday, August 5, 2026'],
    ['compact', WEDNESDAY, 260, 'Wednesday', 'Wednesday, August 5, 2026'],
    ['compact at exactly 275 pixels', WEDNESDAY, 275, 'Wednesday', 'Wednesday, August 5, 2026'],
    ['the local date, not UTC', '2026-12-31T23:30:00Z', 300, 'Friday, Jan 1', 'Friday, January 1, 2027'],
  ];
  for (const [name, time, height, text, tooltip] of cases) {
    test(`${name}: "${text}"`, async () => {
      await withCard({ time, viewport: { width: 350, height } }, async (card) => {
        assert.deepEqual(await dateLine(card), { text, tooltip });
      });
    });
  }
});

describe('opening the journal', () => {
  const activations = [
    ['a click on the card', (card) => card.page.click('#journal-card', { position: { x: 40, y: 40 } })],
    ['Enter on the card', async (card) => (await card.page.focus('#journal-card'), card.page.keyboard.press('Enter'))],
    ['Space on the card', async (card) => (await card.page.focus('#journal-card'), card.page.keyboard.press(' '))],
  ];
  for (const [name, activate] of activations) {
    test(`${name} opens the journal; not while the settings panel shows`, async () => {
      await withCard({ storage: { 'quillet-url': 'https://example.org/my-journal' } }, async (card) => {
        await activate(card);
        await card.settle();
        assert.deepEqual(await openedUrls(card), ['https://example.org/my-journal']);
        await openSettings(card);
        await activate(card);
        await card.settle();
        assert.deepEqual(await openedUrls(card), ['https://example.org/my-journal']);
      });
    });
  }

  test('other keys on the card do nothing; Enter and Space keep no default action', async () => {
    await withCard({}, async (card) => {
      await card.page.focus('#journal-card');
      const cancelled = await card.page.evaluate(() =>
        ['a', 'Escape', 'Enter', ' '].map((key) => {
          const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
          document.getElementById('journal-card').dispatchEvent(event);
          return event.defaultPrevented;
        }),
      );
      await card.settle();
      assert.deepEqual(cancelled, [false, false, true, true]);
      assert.deepEqual(await openedUrls(card), [DEFAULT_JOURNAL_URL, DEFAULT_JOURNAL_URL]);
    });
  });

  const buttonPresses = [
    ['a click', (card) => card.page.click('#new-prompt-button')],
    ['Enter', async (card) => (await card.page.focus('#new-prompt-button'), card.page.keyboard.press('Enter'))],
    ['Space', async (card) => (await card.page.focus('#new-prompt-button'), card.page.keyboard.press(' '))],
  ];
  for (const [name, pressButton] of buttonPresses) {
    test(`${name} on the new-prompt button swaps the prompt and opens nothing`, async () => {
      await withCard({}, async (card) => {
        const first = await promptText(card);
        await pressButton(card);
        await card.settle();
        assert.notEqual(await promptText(card), first);
        assert.deepEqual(await openedUrls(card), []);
      });
    });
  }

  test('an empty stored URL opens the default journal URL', async () => {
    await withCard({ storage: { 'quillet-url': '' } }, async (card) => {
      await card.page.click('#journal-card', { position: { x: 40, y: 40 } });
      await card.settle();
      assert.deepEqual(await openedUrls(card), [DEFAULT_JOURNAL_URL]);
    });
  });

  test('a refusal of the host goes to the console only', async () => {
    const refusal = 'Not allowed to open url notaurl';
    await withCard({ replies: { 'plugin:opener|open_url': { error: refusal } } }, async (card) => {
      await card.page.click('#journal-card', { position: { x: 40, y: 40 } });
      await card.settle();
      assert.deepEqual(card.consoleTexts(), [`Could not open journal URL: ${refusal}`]);
      assert.deepEqual(card.errors, []);
    });
  });
});

describe('copy menu', () => {
  const menuBox = (card) =>
    card.page.$eval('#context-menu', (menu) => {
      const box = menu.getBoundingClientRect();
      return { hidden: menu.hidden, left: box.left, top: box.top, right: box.right, bottom: box.bottom };
    });

  // [name, viewport, pointer, expected edges of the menu]
  const cases = [
    ['at the pointer', { width: 350, height: 300 }, { x: 60, y: 80 }, { left: 60, top: 80 }],
    ['near the bottom-right corner', { width: 350, height: 300 }, { x: 320, y: 270 }, { right: 346, bottom: 296 }],
    ['in a window narrower than the menu', { width: 200, height: 300 }, { x: 150, y: 80 }, { left: 4, top: 80 }],
  ];
  for (const [name, viewport, pointer, expected] of cases) {
    test(`a right-click places the menu ${name}`, async () => {
      await withCard({ viewport }, async (card) => {
        await card.page.mouse.click(pointer.x, pointer.y, { button: 'right' });
        const box = await menuBox(card);
        assert.equal(box.hidden, false);
        for (const [edge, value] of Object.entries(expected)) assert.equal(Math.round(box[edge]), value, edge);
      });
    });
  }

  test('no menu while the settings panel shows, nor for a right-click outside the card', async () => {
    await withCard({}, async (card) => {
      await card.page.mouse.click(200, 12, { button: 'right' });
      assert.equal((await menuBox(card)).hidden, true);
      await openSettings(card);
      const cancelled = await card.page.evaluate(() => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 80, clientY: 80 });
        document.getElementById('journal-card').dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(cancelled, false);
      assert.equal((await menuBox(card)).hidden, true);
    });
  });

  const hiders = [
    ['a click outside the menu, which also opens the journal', async (card) => card.page.mouse.click(60, 200), 1],
    ['the window losing focus', (card) => card.page.evaluate(() => window.dispatchEvent(new Event('blur'))), 0],
    ['a resize', (card) => card.page.setViewportSize({ width: 340, height: 290 }), 0],
  ];
  for (const [name, hide, opened] of hiders) {
    test(`the menu hides on ${name}`, async () => {
      await withCard({ viewport: { width: 350, height: 300 } }, async (card) => {
        await card.page.mouse.click(60, 80, { button: 'right' });
        await hide(card);
        await card.settle();
        assert.equal((await menuBox(card)).hidden, true);
        assert.equal((await openedUrls(card)).length, opened);
      });
    });
  }

  test('"Copy prompt to clipboard" hides the menu and copies the prompt on screen', async () => {
    await withCard({}, async (card) => {
      await card.context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await card.page.mouse.click(60, 80, { button: 'right' });
      await card.page.click('#context-copy');
      await card.settle();
      assert.equal((await menuBox(card)).hidden, true);
      assert.equal(await card.page.evaluate(() => navigator.clipboard.readText()), await promptText(card));
      assert.deepEqual(await openedUrls(card), []);
    });
  });

  test('a refused clipboard goes to the console', async () => {
    await withCard({}, async (card) => {
      await card.page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      });
      await card.page.mouse.click(60, 80, { button: 'right' });
      await card.page.click('#context-copy');
      await card.settle();
      assert.deepEqual(card.consoleTexts(), ['Could not copy prompt: NotAllowedError: Write permission denied.']);
    });
  });
});
