// The card for screen readers and the keyboard: roles, names and descriptions as Chromium's own
// accessibility tree reports them, keyboard-only walks through the card, the panel and the copy
// menu, the settings panel beside the update banner at every size of the card, reduced motion
// and the contrast of the text colours.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const withCard = (options, check) => harness.withCard(options, check);

const UPDATE = { rid: 7, currentVersion: '6.0.0', version: '6.1.0', date: null, body: '', rawJson: {} };
const WITH_BANNER = { storage: { 'quillet-auto-update': 'true' }, replies: { 'plugin:updater|check': { value: UPDATE } } };
const SMALLEST = { width: 250, height: 250 };
const LARGEST = { width: 640, height: 560 };

// The element's node in Chromium's accessibility tree, first, and with fetchRelatives its
// ancestors after it.
async function accessibilityNodes(card, selector, fetchRelatives = false) {
  const session = await card.context.newCDPSession(card.page);
  try {
    const { root } = await session.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    return (await session.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives })).nodes;
  } finally {
    await session.detach();
  }
}

// Role, name, description and live setting of one element.
async function accessibleNode(card, selector) {
  const [node] = await accessibilityNodes(card, selector);
  return {
    role: node.role?.value,
    name: node.name?.value ?? '',
    description: node.description?.value ?? '',
    live: node.properties?.find((p) => p.name === 'live')?.value.value,
  };
}

async function parentRole(card, selector) {
  const nodes = await accessibilityNodes(card, selector, true);
  return nodes.find((node) => node.childIds?.includes(nodes[0].nodeId))?.role?.value;
}

async function assertNode(card, selector, role, name, description = '') {
  assert.deepEqual(
    { ...(await accessibleNode(card, selector)), live: undefined },
    { role, name, description, live: undefined },
    selector,
  );
  // Found by role and name the way a test or an assistive tool asks for it.
  const found = card.page.getByRole(role, { name, exact: true });
  assert.equal(await found.count(), 1, `${role} "${name}"`);
  assert.ok(await found.evaluate((element, s) => element.matches(s), selector), `${role} "${name}" is ${selector}`);
}

async function openPanelWithKeyboard(card) {
  await card.page.focus('#settings-button');
  await card.page.keyboard.press('Enter');
  await card.settle();
}

const focusedId = (card) => card.page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// The ring of the focused control: its outline, or for a switch, whose checkbox is transparent,
// the outline of the switch around it; the URL field shows focus by its border.
const focusRing = (card) =>
  card.page.evaluate(() => {
    const focused = document.activeElement;
    if (focused.id === 'journal-url') return `border ${getComputedStyle(focused).borderColor}`;
    const holder = focused.closest('.switch') ?? focused;
    const style = getComputedStyle(holder);
    return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
  });
const RING = 'solid 2px rgb(141, 162, 255)';
const FIELD_RING = 'border rgb(141, 162, 255)';

async function tabThrough(card, count, key = 'Tab') {
  const walk = [];
  for (let i = 0; i < count; i++) {
    await card.page.keyboard.press(key);
    walk.push([await focusedId(card), await focusRing(card)]);
  }
  return walk;
}

describe('names and roles', () => {
  test('the card reads as a button that opens the journal, described by the prompt; the buttons are named', () =>
    withCard({ time: '2026-12-14T10:00:00+01:00', random: [0.25] }, async (card) => {
      await card.settle();
      await assertNode(card, '#journal-card', 'button', 'Open Quillet', 'What would make today feel meaningful?');
      for (const [selector, name] of [
        ['#new-prompt-button', 'New prompt'],
        ['#settings-button', 'Settings'],
        ['#titlebar-minimize', 'Minimize'],
        ['#titlebar-close', 'Close app'],
      ]) {
        await assertNode(card, selector, 'button', name);
      }
      // The date line is plain text and the quote mark decoration.
      const snapshot = await card.page.locator('body').ariaSnapshot();
      assert.match(snapshot, /^- text: Monday\n/);
      assert.doesNotMatch(snapshot, /\u201C/);
      // A button's content is not read, so the new-prompt button is read beside the card.
      assert.equal(await parentRole(card, '#new-prompt-button'), 'main');
    }));

  test('every control of the panel is named by its row and described by its hint', () =>
    withCard({}, async (card) => {
      assert.equal(await card.page.getByRole('switch').count(), 0, 'nothing of the closed panel is in the tree');
      await openPanelWithKeyboard(card);
      const rows = [
        ['#journal-url', 'textbox', 'Journal / WordPress Editor URL', 'Where new entries open. Paste your post editor link here.'],
        ['#quote-interval-select', 'combobox', 'Change quote every', 'How often a fresh prompt shows up on its own.'],
        ['#always-on-bottom-toggle', 'switch', 'Stay behind apps', 'Stays behind other windows, out of your way.'],
        ['#appearance-select', 'combobox', 'Background effect', 'Pick how the card blends into your desktop.'],
        ['#auto-hide-toggle', 'switch', 'Auto-hide when idle', 'Fades after 8 seconds idle. Hover to bring it back.'],
        ['#launch-on-startup-toggle', 'switch', 'Launch on startup', 'Ready the moment you sign in.'],
        ['#tray-toggle', 'switch', 'Hide from taskbar', 'Lives in your tray instead of your taskbar.'],
        ['#close-behavior-select', 'combobox', 'Close behavior', 'Decide what the close button actually does.'],
        ['#tray-icon-select', 'combobox', 'Tray icon', 'Pick the icon that sits in your tray.'],
        ['#auto-update-toggle', 'switch', 'Automatic updates', 'Checks for updates. Always asks before installing.'],
        ['#check-updates-now', 'button', 'Checks for updates.'],
        ['#app-version', 'link', 'Quillet 6.0.0'],
      ];
      for (const [selector, role, name, description] of rows) await assertNode(card, selector, role, name, description);
      await assertNode(card, '#settings-view', 'region', 'Settings');
      // While the panel shows, the card opens nothing and is no button.
      assert.equal(await card.page.getByRole('button', { name: 'Open Quillet' }).count(), 0);
    }));

  test('the status line is a status region and describes the automatic-updates switch', () =>
    withCard({ replies: { 'plugin:updater|check': { value: UPDATE } } }, async (card) => {
      await openPanelWithKeyboard(card);
      await card.page.click('#check-updates-now');
      await card.settle();
      await assertNode(card, '#update-status', 'status', '');
      assert.equal(await card.page.getByRole('status').textContent(), 'Update available: v6.1.0');
      const { description } = await accessibleNode(card, '#auto-update-toggle');
      assert.equal(description, 'Checks for updates. Always asks before installing. Update available: v6.1.0');
    }));

  test('the update banner is a polite live region with its text and two named buttons', () =>
    withCard(WITH_BANNER, async (card) => {
      assert.equal((await accessibleNode(card, '#update-banner')).live, 'polite');
      await assertNode(card, '#update-banner-text', 'link', 'Version 6.1.0 is available.', 'View changelog');
      await assertNode(card, '#update-install', 'button', 'Install & restart');
      await assertNode(card, '#update-dismiss', 'button', 'Not now');
    }));

  test('the copy menu is a menu with its menu item', () =>
    withCard({}, async (card) => {
      await card.page.mouse.click(60, 80, { button: 'right' });
      assert.equal((await accessibleNode(card, '#context-menu')).role, 'menu');
      await assertNode(card, '#context-copy', 'menuitem', 'Copy prompt to clipboard');
    }));
});

describe('keyboard', () => {
  test('Tab walks the title bar, the card and the new-prompt button, each with a ring, and moves on', () =>
    withCard({}, async (card) => {
      assert.deepEqual(await tabThrough(card, 5), [
        ['settings-button', RING],
        ['titlebar-minimize', RING],
        ['titlebar-close', RING],
        ['journal-card', RING],
        ['new-prompt-button', RING],
      ]);
      await card.page.keyboard.press('Tab');
      assert.notEqual(await focusedId(card), 'new-prompt-button', 'the focus is not held');
    }));

  test('in the idle state the control with the focus ring stays visible', () =>
    // Reduced motion: the fades end at once.
    withCard({ time: '2026-12-14T10:00:00+01:00', storage: { 'quillet-auto-hide': 'true' }, reducedMotion: 'reduce' }, async (card) => {
      // Even a reduced fade is a transition that a busy frame can hold at its start value; what is
      // checked here is which parts the idle state shows, so the fades are taken out.
      await card.page.addStyleTag({ content: '* { transition: none !important; }' });
      await card.clock.runFor(8000);
      const opacities = () =>
        card.page.evaluate(() => ({
          idle: document.body.classList.contains('idle'),
          titleBar: getComputedStyle(document.querySelector('.titlebar')).opacity,
          footer: getComputedStyle(document.querySelector('.card-footer')).opacity,
        }));
      assert.deepEqual(await opacities(), { idle: true, titleBar: '0', footer: '0' });
      await card.page.keyboard.press('Tab');
      assert.deepEqual(await opacities(), { idle: true, titleBar: '1', footer: '0' });
      await card.page.focus('#journal-card');
      await card.page.keyboard.press('Tab');
      assert.equal(await focusedId(card), 'new-prompt-button');
      assert.deepEqual(await opacities(), { idle: true, titleBar: '0', footer: '1' });
    }));

  test('Tab walks the panel in order with a ring on every control; Escape gives the focus back', () =>
    withCard({}, async (card) => {
      await openPanelWithKeyboard(card);
      assert.equal(await focusedId(card), 'journal-url');
      assert.equal(await focusRing(card), FIELD_RING);
      const order = [
        'quote-interval-select',
        'always-on-bottom-toggle',
        'appearance-select',
        'auto-hide-toggle',
        'launch-on-startup-toggle',
        'tray-toggle',
        'close-behavior-select',
        'tray-icon-select',
        'check-updates-now',
        'auto-update-toggle',
        'app-version',
        'made-with-line',
      ];
      assert.deepEqual(await tabThrough(card, order.length), order.map((id) => [id, RING]));
      await card.page.keyboard.press('Tab');
      assert.notEqual(await focusedId(card), 'made-with-line', 'the focus is not held');

      // Backwards from the URL field the card, which opens nothing now, is no stop.
      await card.page.focus('#journal-url');
      assert.deepEqual(await tabThrough(card, 1, 'Shift+Tab'), [['titlebar-close', RING]]);

      await card.page.focus('#tray-toggle');
      await card.page.keyboard.press('Escape');
      assert.equal(await card.page.isHidden('#settings-view'), true);
      assert.equal(await focusedId(card), 'settings-button');
    }));

  test('switches and the check action answer the keyboard; a row that closes the panel gives the focus back', () =>
    withCard({ replies: { 'plugin:updater|check': { value: null } } }, async (card) => {
      await openPanelWithKeyboard(card);
      await card.page.focus('#check-updates-now');
      await card.page.keyboard.press('Enter');
      await card.settle();
      assert.equal(await card.page.textContent('#update-status'), "You're up to date (v6.0.0).");

      await card.page.focus('#auto-update-toggle');
      await card.page.keyboard.press(' ');
      await card.settle();
      assert.equal(await card.page.evaluate(() => localStorage.getItem('quillet-auto-update')), 'true');
      assert.equal(await card.page.isVisible('#settings-view'), true, 'this switch keeps the panel open');

      await card.page.focus('#auto-hide-toggle');
      await card.page.keyboard.press(' ');
      await card.settle();
      assert.equal(await card.page.evaluate(() => localStorage.getItem('quillet-auto-hide')), 'true');
      assert.equal(await card.page.isHidden('#settings-view'), true);
      assert.equal(await focusedId(card), 'settings-button');
    }));

  const menuWalks = [
    ['Shift+F10, then Escape', 'Shift+F10', 'Escape', 'journal-card', 0],
    ['the context-menu key, then Escape', 'ContextMenu', 'Escape', 'journal-card', 0],
    ['Shift+F10, then Enter on the item', 'Shift+F10', 'Enter', 'journal-card', 1],
    ['Shift+F10, then Tab', 'Shift+F10', 'Tab', 'new-prompt-button', 0],
  ];
  for (const [name, open, leave, focusAfter, copies] of menuWalks) {
    test(`the copy menu from the keyboard: ${name}`, () =>
      withCard({}, async (card) => {
        await card.page.evaluate(() => {
          window.copied = [];
          navigator.clipboard.writeText = async (text) => void window.copied.push(text);
        });
        await card.page.focus('#journal-card');
        await card.page.keyboard.press(open);
        assert.equal(await card.page.isVisible('#context-menu'), true);
        assert.equal(await focusedId(card), 'context-copy');
        const menu = await card.page.locator('#context-menu').boundingBox();
        assert.ok(menu.x >= 4 && menu.y >= 4 && menu.x + menu.width <= 350 && menu.y + menu.height <= 275, 'inside the card');

        await card.page.keyboard.press(leave);
        await card.settle();
        assert.equal(await card.page.isHidden('#context-menu'), true);
        assert.equal(await focusedId(card), focusAfter);
        assert.equal(await card.page.evaluate(() => window.copied.length), copies);
        assert.deepEqual(await card.callsOf('plugin:opener|open_url'), [], 'the keys open no journal');
      }));
  }

  test('no copy menu from the keyboard while the panel shows', () =>
    withCard({}, async (card) => {
      await openPanelWithKeyboard(card);
      await card.page.keyboard.press('Shift+F10');
      assert.equal(await card.page.isHidden('#context-menu'), true);
    }));
});

// Every control and text of the panel a user may need to reach while the banner shows.
const PANEL_PARTS = [
  '#journal-url',
  '#quote-interval-select',
  '#always-on-bottom-toggle',
  '#appearance-select',
  '#auto-hide-toggle',
  '#launch-on-startup-toggle',
  '#tray-toggle',
  '#close-behavior-select',
  '#tray-icon-select',
  '#check-updates-now',
  '#auto-update-toggle',
  '#update-status',
  '#app-version',
  '#made-with-line',
];

// Scrolls each part into view; answers those that then lie under the banner or that a press at
// their centre would not reach, with the boxes involved. The page measures the banner once a
// frame, so two frames pass first.
const partsUnderTheBanner = (card) =>
  card.page.evaluate(async (parts) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const banner = document.getElementById('update-banner').getBoundingClientRect();
    const column = document.querySelector('.settings-view-inner').getBoundingClientRect();
    const problems = [];
    if (column.bottom > banner.top) problems.push(`the column ends at ${column.bottom}, the banner starts at ${banner.top}`);
    for (const selector of parts) {
      const part = document.querySelector(selector);
      part.scrollIntoView({ block: 'nearest' });
      const box = part.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (box.bottom > banner.top || !part.contains(hit)) {
        problems.push(`${selector} ${box.top}..${box.bottom}, banner from ${banner.top}, hit ${hit?.id || hit?.className}`);
      }
    }
    return problems;
  }, PANEL_PARTS);

async function panelWithBannerAndStatus(card) {
  await card.page.click('#settings-button');
  await card.page.click('#check-updates-now');
  await card.settle();
  assert.equal(await card.page.isVisible('#update-banner'), true);
  assert.equal(await card.page.isVisible('#update-status'), true);
}

describe('the update banner and the settings panel share the card', () => {
  for (const size of [SMALLEST, { width: 320, height: 288 }, { width: 480, height: 400 }, LARGEST]) {
    test(`at ${size.width} x ${size.height} no part of the panel lies under the banner`, () =>
      withCard({ ...WITH_BANNER, viewport: size }, async (card) => {
        await panelWithBannerAndStatus(card);
        assert.deepEqual(await partsUnderTheBanner(card), []);
      }));
  }

  test('the column follows the banner through a resize and reaches the card bottom again after "Not now"', () =>
    withCard({ ...WITH_BANNER, viewport: LARGEST }, async (card) => {
      await panelWithBannerAndStatus(card);
      await card.page.setViewportSize(SMALLEST);
      await card.settle(100);
      assert.deepEqual(await partsUnderTheBanner(card), []);
      await card.page.click('#update-dismiss');
      await card.settle(100);
      const gap = await card.page.evaluate(async () => {
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const view = document.getElementById('settings-view').getBoundingClientRect();
        return view.bottom - document.querySelector('.settings-view-inner').getBoundingClientRect().bottom;
      });
      assert.equal(gap, 0);
    }));
});

describe('motion', () => {
  // The longest transition or animation of any element or pseudo-element, in seconds.
  const longestMotion = (card) =>
    card.page.evaluate(() => {
      let longest = 0;
      for (const element of document.querySelectorAll('*')) {
        for (const pseudo of [null, '::before', '::after']) {
          const style = getComputedStyle(element, pseudo);
          for (const list of [style.transitionDuration, style.animationDuration]) {
            for (const value of list.split(', ')) longest = Math.max(longest, parseFloat(value) || 0);
          }
        }
      }
      return longest;
    });

  test('with reduced motion nothing fades or slides; without, the card does', async () => {
    await withCard({ reducedMotion: 'reduce' }, async (card) => assert.ok((await longestMotion(card)) <= 0.00001));
    await withCard({ reducedMotion: 'no-preference' }, async (card) => assert.equal(await longestMotion(card), 0.4));
  });
});

describe('contrast', () => {
  const channels = (colour) => colour.match(/[\d.]+/g).map(Number);
  const over = ([r, g, b, a = 1], [br, bg, bb]) => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a)];
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };

  // The card's gradient stops, plain and hovered, laid over the page's own dark background.
  async function cardBackgrounds(card, page) {
    const stops = async () =>
      (await card.page.evaluate(() => getComputedStyle(document.getElementById('journal-card')).backgroundImage))
        .match(/rgba?\([^)]*\)/g)
        .map((stop) => over(channels(stop), page));
    const plain = await stops();
    await card.page.hover('#journal-card');
    return [...plain, ...(await stops())];
  }

  test('every text colour keeps 4.5:1 on the background it is drawn on', () =>
    withCard({ ...WITH_BANNER, storage: { ...WITH_BANNER.storage, 'quillet-appearance': 'solid' } }, async (card) => {
      await panelWithBannerAndStatus(card);
      const style = (selector, pseudo = null) =>
        card.page.evaluate(([s, p]) => {
          const computed = getComputedStyle(document.querySelector(s), p);
          return { colour: computed.color, background: computed.backgroundColor };
        }, [selector, pseudo]);
      const page = channels((await style('body')).background);
      const onCard = await cardBackgrounds(card, page);
      const banner = over(channels((await style('#update-banner')).background), page);
      const field = channels((await style('#journal-url')).background);
      const install = channels((await style('#update-install')).background);
      await card.page.evaluate(() => document.getElementById('update-status').classList.add('error'));

      const texts = [
        ['#prompt-text', onCard],
        ['.setting-row-label', onCard],
        ['.setting-row-desc', onCard],
        ['.settings-section-title', onCard],
        ['.help-text', onCard],
        ['.version-line', onCard],
        ['#check-updates-now', onCard],
        ['#update-status', onCard],
        ['#journal-url', [field]],
        ['#update-banner-text', [banner]],
        ['#update-dismiss', [banner]],
        ['#update-install', [install]],
        ['#context-copy', [banner]],
      ];
      const failing = [];
      for (const [selector, backgrounds] of texts) {
        const colour = channels((await style(selector)).colour);
        const worst = Math.min(...backgrounds.map((background) => ratio(colour, background)));
        if (worst < 4.5) failing.push(`${selector} ${worst.toFixed(2)}`);
      }
      const placeholder = channels((await style('#journal-url', '::placeholder')).colour);
      if (ratio(placeholder, field) < 4.5) failing.push(`placeholder ${ratio(placeholder, field).toFixed(2)}`);
      assert.deepEqual(failing, []);
    }));
});
