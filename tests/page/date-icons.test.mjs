// The date icons: the title-bar leaf, the 128-pixel window icon and the 64-pixel tray icon in its
// three styles, and their redraw for a new day.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

// The 5th of August 2026 is a Wednesday; the harness's browser speaks German, so "WED" can only
// come from the page's own names.
const WEDNESDAY_5TH = '2026-08-05T09:30:00';
const JOURNAL_IMAGE_URL = `${ORIGIN}/assets/journal-2024-02-12.png`;

const withCard = (options, check) => harness.withCard({ time: WEDNESDAY_5TH, ...options }, check);

// Runs an export of the page's own date-icons module (the same instance main.js uses) while
// recording every text drawn on a canvas. `date` is given as [year, monthIndex, day].
function callDateIcons(card, name, { date = [2026, 7, 5], before = '' } = {}) {
  return card.page.evaluate(
    async ([exportName, [year, month, day], prepare]) => {
      window.__drawnTexts = [];
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
        window.__drawnTexts.push({ text, x, y, font: this.font });
        return fillText.apply(this, arguments);
      };
      try {
        if (prepare) new Function(prepare)();
        const icons = await import('/date-icons.js');
        await icons[exportName](new Date(year, month, day, 12));
      } finally {
        CanvasRenderingContext2D.prototype.fillText = fillText;
      }
      return window.__drawnTexts;
    },
    [name, date, before],
  );
}

const isByteList = (list) => Array.isArray(list) && list.every((n) => Number.isInteger(n) && n >= 0 && n <= 255);
const pixelAt = (rgba, size, x, y) => rgba.slice((y * size + x) * 4, (y * size + x) * 4 + 4);
const visiblePixels = (rgba) => rgba.filter((_, i) => i % 4 === 3 && rgba[i] > 0).length;

describe('title-bar icon', () => {
  test('shows the day without a leading zero on a leaf with a clipped red band', () =>
    withCard({}, async (card) => {
      const shapes = await card.page.$$eval('.app-icon > *', (children) =>
        children.map((c) => ({
          tag: c.tagName,
          fill: c.getAttribute('fill'),
          text: c.textContent,
          clip: c.style.clipPath,
        })),
      );
      assert.deepEqual(
        shapes.map((s) => [s.tag, s.fill]),
        [
          ['rect', '#ffffff'],
          ['rect', '#ff3b30'],
          ['text', '#1a1a1a'],
        ],
      );
      assert.equal(shapes[2].text, '5');
      assert.match(shapes[1].clip, /^inset\(0(px)? 0(px)? 55%( 0(px)?)? round 2\.6px\)$/);
    }));

  test('a redraw replaces the old content', () =>
    withCard({}, async (card) => {
      await callDateIcons(card, 'drawTitleBarIcon', { date: [2026, 7, 31] });
      assert.equal(await card.page.$$eval('.app-icon > *', (c) => c.length), 3);
      assert.equal(await card.page.textContent('.app-icon text'), '31');
    }));
});

describe('window icon', () => {
  test('at start-up: 128 x 128 pixels through image|new, then set_icon with the handle', () =>
    withCard({ replies: { 'plugin:image|new': { value: 42 } } }, async (card) => {
      const [image] = await card.callsOf('plugin:image|new');
      assert.equal(image.width, 128);
      assert.equal(image.height, 128);
      assert.equal(image.rgba.length, 65536);
      assert.ok(isByteList(image.rgba));
      assert.deepEqual(pixelAt(image.rgba, 128, 0, 0), [0, 0, 0, 0], 'transparent corner');
      assert.deepEqual(pixelAt(image.rgba, 128, 10, 30), [255, 59, 48, 255], 'red band');
      assert.deepEqual(pixelAt(image.rgba, 128, 12, 110), [255, 255, 255, 255], 'white leaf');
      assert.deepEqual(await card.callsOf('plugin:window|set_icon'), [{ label: 'main', value: 42 }]);
      const commands = await card.commands();
      assert.ok(commands.indexOf('plugin:image|new') < commands.indexOf('plugin:window|set_icon'));
    }));

  test('draws the English weekday in the band and the day below it', () =>
    withCard({}, async (card) => {
      const texts = await callDateIcons(card, 'sendWindowIcon');
      assert.deepEqual(
        texts.map(({ text, x, y }) => [text, x, y]),
        [
          ['WED', 64, 20],
          ['5', 64, 92],
        ],
      );
      assert.match(texts[0].font, /^900 24px "Segoe UI", "Segoe UI Variable Text", sans-serif$/);
      assert.match(texts[1].font, /^300 62px "Segoe UI", "Segoe UI Variable Text", sans-serif$/);
    }));

  test('a refused image falls back to the journal picture, sent as pixels', () =>
    withCard({ replies: { 'plugin:image|new': { error: 'out of handles' } } }, async (card) => {
      assert.ok(card.consoleTexts().includes('Could not set dynamic icon; using fallback logo.'));
      const [icon] = await card.callsOf('plugin:window|set_icon');
      assert.equal(icon.label, 'main');
      assert.equal(icon.value.width, 128);
      assert.equal(icon.value.height, 128);
      assert.equal(icon.value.rgba.length, 65536);
      assert.ok(visiblePixels(icon.value.rgba) > 1000, 'the picture is drawn');
    }));

  test('without image support in the bridge the fallback is used without asking for an image', () =>
    withCard({}, async (card) => {
      await card.clearCalls();
      await callDateIcons(card, 'sendWindowIcon', { before: 'delete window.quillet.image' });
      assert.deepEqual(await card.commands(), ['plugin:window|set_icon']);
      assert.deepEqual(card.consoleTexts(), []);
    }));

  test('a failing fallback stays silent', () =>
    withCard({}, async (card) => {
      await card.setReply('plugin:image|new', { error: 'refused' });
      await card.setReply('plugin:window|set_icon', { error: 'refused' });
      await card.clearCalls();
      await callDateIcons(card, 'sendWindowIcon');
      assert.deepEqual(card.consoleTexts(), ['Could not set dynamic icon; using fallback logo.']);
      assert.deepEqual(card.errors, []);
    }));
});

describe('tray icon', () => {
  const cases = [
    // style, texts drawn (in the icon's 32-point coordinates)
    ['quicknote', []],
    ['dynamic', [['WED', 16, 5.5], ['5', 16, 21]]],
    ['journal', []],
    ['sticker', [['WED', 16, 5.5], ['5', 16, 21]]],
  ];
  for (const [style, texts] of cases) {
    test(`"${style}": exactly 16384 numbers 0 to 255 for 64 x 64, with a visible picture`, () =>
      withCard({ storage: { 'quillet-tray-icon-style': style } }, async (card) => {
        const [atStart] = await card.callsOf('set_tray_icon');
        assert.equal(atStart.width, 64);
        assert.equal(atStart.height, 64);
        assert.equal(atStart.rgba.length, 16384);
        assert.ok(isByteList(atStart.rgba));
        assert.ok(visiblePixels(atStart.rgba) > 400, 'not an empty box');

        const drawn = await callDateIcons(card, 'sendTrayIcon');
        assert.deepEqual(drawn.map(({ text, x, y }) => [text, x, y]), texts);
      }));
  }

  test('the calendar leaf has a red band over a white leaf', () =>
    withCard({ storage: { 'quillet-tray-icon-style': 'dynamic' } }, async (card) => {
      const [{ rgba }] = await card.callsOf('set_tray_icon');
      assert.deepEqual(pixelAt(rgba, 64, 0, 0), [0, 0, 0, 0]);
      assert.deepEqual(pixelAt(rgba, 64, 3, 18), [255, 59, 48, 255]);
      assert.deepEqual(pixelAt(rgba, 64, 6, 56), [255, 255, 255, 255]);
    }));

  test('the note style draws the vector note where the icon font is missing', () =>
    withCard({}, async (card) => {
      const drawn = await callDateIcons(card, 'sendTrayIcon');
      assert.deepEqual(drawn, [], 'no glyph of an absent font');
      const [, again] = await card.callsOf('set_tray_icon');
      assert.ok(visiblePixels(again.rgba) > 400);
      assert.deepEqual(pixelAt(again.rgba, 64, 32, 38).slice(0, 3), [246, 247, 251], 'a line of the note');
    }));

  test('a refused picture is reported', () =>
    withCard({ replies: { set_tray_icon: { error: 'length 16383 of rgba is not divisible by 4' } } }, async (card) => {
      assert.deepEqual(card.consoleTexts(), ['Could not update tray icon: length 16383 of rgba is not divisible by 4']);
    }));

  test('a journal image that cannot be loaded is reported and nothing is sent', () =>
    withCard({}, async (card) => {
      await card.page.route(JOURNAL_IMAGE_URL, (route) => route.abort());
      await card.clearCalls();
      await callDateIcons(card, 'sendTrayIcon', {
        before: "localStorage.setItem('quillet-tray-icon-style', 'journal')",
      });
      assert.deepEqual(await card.callsOf('set_tray_icon'), []);
      assert.deepEqual(card.consoleTexts().slice(-1), [
        `Could not update tray icon: Could not load tray image: ${JOURNAL_IMAGE_URL}`,
      ]);
    }));
});

describe('redraw for a new day', () => {
  const cases = [
    ['quicknote', false],
    ['journal', false],
    ['dynamic', true],
    ['sticker', true],
  ];
  for (const [style, redrawsTray] of cases) {
    test(`redraws the title bar and window icon${redrawsTray ? ' and the tray' : ''} with style "${style}"`, () =>
      withCard({ storage: { 'quillet-tray-icon-style': style } }, async (card) => {
        await card.clearCalls();
        await callDateIcons(card, 'refreshDateIcons', { date: [2026, 7, 6] });
        await card.settle();
        assert.equal(await card.page.textContent('.app-icon text'), '6');
        const commands = await card.commands();
        assert.ok(commands.includes('plugin:image|new'));
        assert.ok(commands.includes('plugin:window|set_icon'));
        assert.equal(commands.includes('set_tray_icon'), redrawsTray);
      }));
  }
});
