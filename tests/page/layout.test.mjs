// The card document and its style sheet: where the window can be moved from, the rule that
// `hidden` always wins, the compact look and reduced motion.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const withCard = (options, check) => harness.withCard(options, check);

async function pressAt(card, x, y) {
  await card.clearCalls();
  await card.page.mouse.move(x, y);
  await card.page.mouse.down();
  await card.page.mouse.up();
  await card.settle();
  return card.commands();
}

const centreOf = async (card, selector) => {
  const box = await card.page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
};

describe('title bar', () => {
  const cases = [
    ['the date text', '#titlebar-date', true],
    ['the date icon', '.app-icon', true],
    ['the settings button', '#settings-button', false],
    ['the minimize button', '#titlebar-minimize', false],
    ['the close button', '#titlebar-close', false],
  ];
  for (const [name, selector, drags] of cases) {
    test(`a press on ${name} ${drags ? 'moves' : 'does not move'} the window`, async () => {
      await withCard({}, async (card) => {
        const [x, y] = await centreOf(card, selector);
        const commands = await pressAt(card, x, y);
        assert.equal(commands.includes('plugin:window|start_dragging'), drags);
      });
    });
  }

  test("a press on the title bar's empty space moves the window", async () => {
    await withCard({}, async (card) => {
      assert.ok((await pressAt(card, 200, 16)).includes('plugin:window|start_dragging'));
    });
  });
});

describe('style rules', () => {
  test('a hidden element is not laid out whatever its class says', async () => {
    await withCard({}, async (card) => {
      const displays = await card.page.evaluate(() =>
        ['settings-view', 'context-menu', 'update-banner', 'update-status'].map(
          (id) => getComputedStyle(document.getElementById(id)).display,
        ),
      );
      assert.deepEqual(displays, ['none', 'none', 'none', 'none']);
    });
  });

  test('in the compact state the quote mark takes no space', async () => {
    await withCard({ viewport: { width: 300, height: 250 } }, async (card) => {
      const look = await card.page.evaluate(() => ({
        compact: document.body.classList.contains('compact'),
        quote: getComputedStyle(document.querySelector('.prompt-quote')).display,
        promptSize: getComputedStyle(document.getElementById('prompt-text')).fontSize,
      }));
      assert.deepEqual(look, { compact: true, quote: 'none', promptSize: '18.4px' });
    });
  });

  test('with reduced motion the prompt swap and the card hover complete at once', async () => {
    await withCard({ reducedMotion: 'reduce' }, async (card) => {
      const durations = await card.page.evaluate(() =>
        ['#prompt-text', '.journal-card', '.titlebar'].map((selector) =>
          getComputedStyle(document.querySelector(selector)).transitionDuration.split(', ')[0],
        ),
      );
      assert.deepEqual(durations, ['1e-05s', '1e-05s', '1e-05s']);
    });
  });

  for (const width of [250, 320, 480]) {
    test(`the update banner keeps its text and buttons inside it in a ${width}-pixel card`, async () => {
      await withCard({ viewport: { width, height: 300 } }, async (card) => {
        const outside = await card.page.evaluate(() => {
          document.getElementById('update-banner-text').textContent = 'Version 6.1.0 is available.';
          document.getElementById('update-banner').hidden = false;
          const banner = document.getElementById('update-banner').getBoundingClientRect();
          return ['update-banner-text', 'update-install', 'update-dismiss'].filter((id) => {
            const box = document.getElementById(id).getBoundingClientRect();
            return box.left < banner.left || box.right > banner.right || box.bottom > banner.bottom;
          });
        });
        assert.deepEqual(outside, []);
      });
    });
  }

  test('the page loads nothing from outside its origin and breaks no policy', async () => {
    const card = await harness.open({});
    try {
      const foreign = [];
      card.page.on('request', (request) => {
        if (!request.url().startsWith('http://quillet.localhost/')) foreign.push(request.url());
      });
      await card.page.reload();
      await card.settle(200);
      assert.deepEqual(foreign, []);
      assert.deepEqual(card.console.filter((m) => /Content Security Policy/i.test(m.text)), []);
      assert.deepEqual(card.errors, []);
    } finally {
      await card.close();
    }
  });
});
