// Update prompts: the guarded check with and without status, the banner, install and relaunch,
// dismiss, the changelog link and the 12-hour schedule.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const TWELVE_HOURS = 12 * 60 * 60 * 1000;
const NOON = '2026-12-14T12:00:00';
const CHANGELOG_URL = 'https://quillet.example/journal-app-changelog';
const UPDATE = { rid: 7, currentVersion: '6.0.0', version: '6.1.0', date: null, body: 'Fixes', rawJson: {} };
const AUTO_UPDATE_ON = { 'quillet-auto-update': 'true' };

const withCard = (options, check) => harness.withCard(options, check);

const banner = (card) =>
  card.page.evaluate(() => ({
    shown: !document.getElementById('update-banner').hidden,
    text: document.getElementById('update-banner-text').textContent,
    installEnabled: !document.getElementById('update-install').disabled,
  }));

const progressBar = (card) =>
  card.page.evaluate(() => {
    const bar = document.getElementById('update-progress');
    return {
      shown: !bar.hidden && bar.getBoundingClientRect().height > 0,
      indeterminate: bar.classList.contains('indeterminate'),
      width: bar.firstElementChild.style.width,
      valueNow: bar.getAttribute('aria-valuenow'),
    };
  });

const status = (card) =>
  card.page.evaluate(() => {
    const line = document.getElementById('update-status');
    return { shown: !line.hidden, text: line.textContent, error: line.classList.contains('error') };
  });

async function checkFromPanel(card) {
  await card.page.click('#settings-button');
  await card.page.click('#check-updates-now');
  await card.settle();
}

const checkCount = async (card) => (await card.callsOf('plugin:updater|check')).length;

describe('checks at start-up', () => {
  test('with automatic updates on, a found update shows the banner and no status', () =>
    withCard({ storage: AUTO_UPDATE_ON, replies: { 'plugin:updater|check': { value: UPDATE } } }, async (card) => {
      assert.deepEqual(await card.callsOf('plugin:updater|check'), [{}]);
      assert.deepEqual(await banner(card), { shown: true, text: 'Version 6.1.0 is available.', installEnabled: true });
      assert.equal((await status(card)).shown, false);
    }));

  test('with automatic updates off, nothing is checked', () =>
    withCard({ replies: { 'plugin:updater|check': { value: UPDATE } } }, async (card) => {
      assert.equal(await checkCount(card), 0);
      assert.equal((await banner(card)).shown, false);
    }));

  test('a failing quiet check is only written to the console', () =>
    withCard(
      { storage: AUTO_UPDATE_ON, replies: { 'plugin:updater|check': { error: 'Command plugin:updater|check not found' } } },
      async (card) => {
        assert.deepEqual(card.consoleTexts(), ['Update check failed: Command plugin:updater|check not found']);
        assert.equal((await status(card)).shown, false);
        assert.equal((await banner(card)).shown, false);
      },
    ));
});

describe('checks with status', () => {
  const cases = [
    ['no update', { 'plugin:updater|check': { value: null } }, "You're up to date (v6.0.0).", false, null],
    [
      'no update and no version',
      { 'plugin:updater|check': { value: null }, 'plugin:app|version': { error: 'gone' } },
      "You're up to date (v?).",
      false,
      null,
    ],
    ['an update', { 'plugin:updater|check': { value: UPDATE } }, 'Update available: v6.1.0', false, 'Version 6.1.0 is available.'],
    [
      'an update without a version',
      { 'plugin:updater|check': { value: { ...UPDATE, version: '' } } },
      'Update available: v',
      false,
      'Version new is available.',
    ],
    [
      'a refused check',
      { 'plugin:updater|check': { error: 'Could not fetch a valid release JSON from the remote' } },
      'Update check failed: Could not fetch a valid release JSON from the remote',
      true,
      null,
    ],
  ];
  for (const [name, replies, text, isError, bannerText] of cases) {
    test(`${name}: "${text}"`, () =>
      withCard({ replies }, async (card) => {
        await checkFromPanel(card);
        assert.deepEqual(await status(card), { shown: true, text, error: isError });
        const shownBanner = await banner(card);
        assert.equal(shownBanner.shown, bannerText !== null);
        if (bannerText) assert.equal(shownBanner.text, bannerText);
      }));
  }

  test('a refused check is also written to the console', () =>
    withCard({ replies: { 'plugin:updater|check': { error: 'offline' } } }, async (card) => {
      await checkFromPanel(card);
      assert.deepEqual(card.consoleTexts(), ['Update check failed: offline']);
    }));

  test('without an update check in the bridge the status says so', () =>
    withCard({}, async (card) => {
      await card.page.evaluate(() => delete window.quillet.updater);
      await checkFromPanel(card);
      assert.deepEqual(await status(card), { shown: true, text: 'Update system unavailable in this build.', error: true });
      assert.equal(await checkCount(card), 0);
    }));

  test('a second check while one runs is dropped', () =>
    withCard({ replies: { 'plugin:updater|check': { pending: true } } }, async (card) => {
      await checkFromPanel(card);
      assert.deepEqual(await status(card), { shown: true, text: 'Checking for updates…', error: false });
      await card.page.click('#check-updates-now');
      await card.settle();
      assert.equal(await checkCount(card), 1);

      await card.answer('plugin:updater|check', { value: null });
      await card.settle();
      assert.equal((await status(card)).text, "You're up to date (v6.0.0).");
      await card.page.click('#check-updates-now');
      await card.settle();
      assert.equal(await checkCount(card), 2, 'the guard is released after the answer');
    }));
});

describe('install', () => {
  const openBanner = (replies = {}) => ({
    storage: AUTO_UPDATE_ON,
    replies: { 'plugin:updater|check': { value: UPDATE }, ...replies },
  });

  test('disables the button, downloads, installs and relaunches', () =>
    withCard(openBanner({ 'plugin:updater|download_and_install': { pending: true } }), async (card) => {
      await card.page.click('#update-install');
      await card.settle();
      assert.deepEqual(await banner(card), { shown: true, text: 'Downloading update...', installEnabled: false });
      const [install] = await card.callsOf('plugin:updater|download_and_install');
      assert.equal(install.rid, 7);
      assert.ok(Number.isInteger(install.onEvent));
      assert.deepEqual(await card.callsOf('relaunch_app'), []);

      await card.answer('plugin:updater|download_and_install', { value: null });
      await card.settle();
      assert.deepEqual(await card.callsOf('relaunch_app'), [{}]);
    }));

  test('a check during the install leaves the banner saying it downloads', () =>
    withCard(openBanner({ 'plugin:updater|download_and_install': { pending: true } }), async (card) => {
      await card.page.click('#update-install');
      await checkFromPanel(card);
      assert.deepEqual(await banner(card), { shown: true, text: 'Downloading update...', installEnabled: false });
    }));

  for (const failing of ['plugin:updater|download_and_install', 'relaunch_app']) {
    test(`a failing ${failing} is reported and hides the banner`, () =>
      withCard(openBanner({ [failing]: { error: 'signature mismatch' } }), async (card) => {
        await card.page.click('#update-install');
        await card.settle();
        assert.deepEqual(card.consoleTexts(), ['Could not install update: signature mismatch']);
        assert.equal((await banner(card)).shown, false);
        assert.deepEqual(await status(card), { shown: true, text: 'Could not install update: signature mismatch', error: true });
      }));
  }

  test('a package opened in the desktop\'s package installer is not followed by a restart', () =>
    withCard(openBanner({ 'plugin:updater|download_and_install': { value: { openedWith: 'Software Install' } } }), async (card) => {
      await card.page.click('#update-install');
      await card.settle();
      assert.deepEqual(await card.callsOf('relaunch_app'), []);
      assert.deepEqual(await banner(card), {
        shown: true,
        text: 'Opened in Software Install; restart Quillet once it is installed.',
        installEnabled: false,
      });
      assert.equal((await progressBar(card)).shown, false);
    }));

  test('a later check after a failed install offers the install again, for its own record', () =>
    withCard(openBanner({ 'plugin:updater|download_and_install': { error: 'disk full' } }), async (card) => {
      await card.page.click('#update-install');
      await card.settle();
      await card.setReply('plugin:updater|check', { value: { ...UPDATE, rid: 9, version: '6.1.1' } });
      await card.setReply('plugin:updater|download_and_install', { pending: true });
      await checkFromPanel(card);
      assert.deepEqual(await banner(card), { shown: true, text: 'Version 6.1.1 is available.', installEnabled: true });
      await card.page.click('#update-install');
      await card.settle();
      assert.deepEqual(
        (await card.callsOf('plugin:updater|download_and_install')).map((args) => args.rid),
        [7, 9],
      );
    }));
});

describe('download progress', () => {
  const downloading = {
    storage: AUTO_UPDATE_ON,
    replies: { 'plugin:updater|check': { value: UPDATE }, 'plugin:updater|download_and_install': { pending: true } },
  };

  // Clicks "Install & restart" and answers a function that delivers host messages on its channel,
  // all within one task, as a burst of chunks arrives.
  async function startInstall(card) {
    await card.page.click('#update-install');
    await card.settle();
    const [{ onEvent }] = await card.callsOf('plugin:updater|download_and_install');
    return (messages) =>
      card.page.evaluate(
        ([callback, payloads]) => payloads.forEach((payload) => window.__quilletReceive({ callback, payload })),
        [onEvent, messages],
      );
  }
  const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
  const chunk = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });

  test('a known length fills the bar in proportion, with the banner\'s text unchanged', () =>
    withCard(downloading, async (card) => {
      const deliver = await startInstall(card);
      assert.deepEqual(await progressBar(card), { shown: true, indeterminate: true, width: '', valueNow: null });
      await deliver([started(1000), chunk(250)]);
      await card.settle(50);
      assert.deepEqual(await progressBar(card), { shown: true, indeterminate: false, width: '25%', valueNow: '25' });
      await deliver([chunk(750), { event: 'Finished' }]);
      await card.settle(50);
      assert.deepEqual(await progressBar(card), { shown: true, indeterminate: false, width: '100%', valueNow: '100' });
      assert.equal((await banner(card)).text, 'Downloading update...');

      await card.answer('plugin:updater|download_and_install', { error: 'The signature verification failed' });
      await card.settle();
      assert.equal((await progressBar(card)).shown, false);
    }));

  test('an unknown length moves the bar without a proportion until the download ends', () =>
    withCard(downloading, async (card) => {
      const deliver = await startInstall(card);
      await deliver([started(null), chunk(4096), chunk(4096)]);
      await card.settle(200);
      assert.deepEqual(await progressBar(card), { shown: true, indeterminate: true, width: '', valueNow: null });
      await deliver([{ event: 'Finished' }]);
      await card.settle(200);
      assert.deepEqual(await progressBar(card), { shown: true, indeterminate: false, width: '100%', valueNow: '100' });
    }));

  test('many chunks within one frame are drawn once', () =>
    withCard(downloading, async (card) => {
      const deliver = await startInstall(card);
      await card.page.evaluate(() => {
        window.__progressWrites = 0;
        new MutationObserver((records) => (window.__progressWrites += records.length)).observe(
          document.querySelector('#update-progress .update-progress-fill'),
          { attributes: true, attributeFilter: ['style'] },
        );
      });
      await deliver([started(1_000_000), ...Array.from({ length: 1000 }, () => chunk(500))]);
      await card.settle(100);
      assert.equal(await card.page.evaluate(() => window.__progressWrites), 1);
      assert.equal((await progressBar(card)).width, '50%');
    }));
});

describe('banner links and buttons', () => {
  const shownBanner = { storage: AUTO_UPDATE_ON, replies: { 'plugin:updater|check': { value: UPDATE } } };

  test('"Not now" hides the banner', () =>
    withCard(shownBanner, async (card) => {
      await card.page.click('#update-dismiss');
      assert.equal((await banner(card)).shown, false);
      assert.deepEqual(await card.callsOf('plugin:opener|open_url'), []);
    }));

  test('the banner text opens the changelog once, without navigating', () =>
    withCard(shownBanner, async (card) => {
      const before = card.page.url();
      await card.page.click('#update-banner-text', { modifiers: ['Control'] });
      await card.settle();
      assert.deepEqual(await card.callsOf('plugin:opener|open_url'), [{ url: CHANGELOG_URL }]);
      assert.equal(card.page.url(), before);
    }));

  test('a click on the banner background opens nothing', () =>
    withCard(shownBanner, async (card) => {
      const box = await card.page.locator('#update-banner').boundingBox();
      await card.page.mouse.click(box.x + box.width - 3, box.y + 3);
      await card.settle();
      assert.deepEqual(await card.callsOf('plugin:opener|open_url'), []);
    }));

  test('a changelog that cannot be opened is reported on every click', () =>
    withCard(
      { ...shownBanner, replies: { ...shownBanner.replies, 'plugin:opener|open_url': { error: 'no browser' } } },
      async (card) => {
        await card.page.click('#update-banner-text');
        await card.page.click('#update-banner-text');
        await card.settle();
        assert.deepEqual(card.consoleTexts(), ['Could not open changelog: no browser', 'Could not open changelog: no browser']);
        assert.deepEqual(await status(card), { shown: true, text: 'Could not open changelog: no browser', error: true });
      },
    ));
});

describe('schedule', () => {
  test('every 12 hours while the banner is hidden; "Not now" brings it back at the next tick', () =>
    withCard({ time: NOON, ...{ storage: AUTO_UPDATE_ON, replies: { 'plugin:updater|check': { value: UPDATE } } } }, async (card) => {
      assert.equal(await checkCount(card), 1);
      await card.clock.runFor(TWELVE_HOURS);
      assert.equal(await checkCount(card), 1, 'no check while the banner shows');

      await card.page.click('#update-dismiss');
      await card.clock.runFor(TWELVE_HOURS - 1000);
      assert.equal((await banner(card)).shown, false);
      await card.clock.runFor(1000);
      await card.settle();
      assert.equal(await checkCount(card), 2);
      assert.equal((await banner(card)).shown, true);
    }));

  test('no scheduled checks while automatic updates are off', () =>
    withCard({ time: NOON, replies: { 'plugin:updater|check': { value: null } } }, async (card) => {
      await card.clock.runFor(2 * TWELVE_HOURS);
      assert.equal(await checkCount(card), 0);
    }));
});
