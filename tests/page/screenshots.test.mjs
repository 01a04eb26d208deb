// The page's looks compared with reference screenshots in tests/page/reference/. Clock, date and
// prompt are fixed, transitions are finished at once, so each look renders the same every run.
//
// Regenerate the references after an intended change of the look:
//   UPDATE_REFERENCES=1 node --test --test-reporter=tap tests/page/screenshots.test.mjs
// and look at every changed image before committing it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { startHarness } from './harness.mjs';

const REFERENCE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'reference');
const UPDATING = process.env.UPDATE_REFERENCES === '1';

// A pixel counts as different when a channel is off by more than this (anti-aliasing noise stays
// below it); a look fails when more than this share of its pixels differ.
const CHANNEL_TOLERANCE = 32;
const DIFFERING_SHARE_ALLOWED = 0.002;

// Monday 14 December 2026, 10:00; 0.25 picks prompt 3, "What would make today feel meaningful?".
const TIME = '2026-12-14T10:00:00';
const RANDOM = [0.25];
const NORMAL_SIZE = { width: 320, height: 288 };
const UPDATE = { rid: 7, currentVersion: '6.0.0', version: '6.1.0', date: null, body: '', rawJson: {} };

// Decodes an 8-bit, non-interlaced PNG (grey, grey+alpha, RGB or RGBA) into RGBA bytes.
function decodePng(bytes) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  assert.deepEqual([...bytes.subarray(0, 8)], signature, 'not a PNG file');
  let header;
  const compressed = [];
  for (let offset = 8; offset < bytes.length; ) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: data.readUInt32BE(0),
        height: data.readUInt32BE(4),
        bitDepth: data[8],
        colourType: data[9],
        interlace: data[12],
      };
    } else if (type === 'IDAT') {
      compressed.push(data);
    }
    offset += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[header.colourType];
  assert.ok(header.bitDepth === 8 && channels && header.interlace === 0, 'unsupported PNG layout');

  const raw = inflateSync(Buffer.concat(compressed));
  const stride = header.width * channels;
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      pixels[y * stride + x] = (line[x] + predictor(filter, left, up, upLeft)) & 0xff;
    }
  }

  const rgba = Buffer.alloc(header.width * header.height * 4);
  for (let i = 0; i < header.width * header.height; i++) {
    const p = pixels.subarray(i * channels, (i + 1) * channels);
    const [r, g, b, a] = channels >= 3 ? [p[0], p[1], p[2], channels === 4 ? p[3] : 255] : [p[0], p[0], p[0], channels === 2 ? p[1] : 255];
    rgba.set([r, g, b, a], i * 4);
  }
  return { width: header.width, height: header.height, rgba };
}

function predictor(filter, left, up, upLeft) {
  switch (filter) {
    case 0:
      return 0;
    case 1:
      return left;
    case 2:
      return up;
    case 3:
      return (left + up) >> 1;
    case 4: {
      const estimate = left + up - upLeft;
      const [dl, du, dul] = [Math.abs(estimate - left), Math.abs(estimate - up), Math.abs(estimate - upLeft)];
      if (dl <= du && dl <= dul) return left;
      return du <= dul ? up : upLeft;
    }
    default:
      throw new Error(`unknown PNG filter ${filter}`);
  }
}

function differingPixels(a, b) {
  let count = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    for (let c = 0; c < 4; c++) {
      if (Math.abs(a.rgba[i + c] - b.rgba[i + c]) > CHANNEL_TOLERANCE) {
        count++;
        break;
      }
    }
  }
  return count;
}

describe('PNG decoding', () => {
  test('undoes each of the five row filters', () => {
    // 3 x 5 RGBA written by another encoder, row y filtered with filter type y.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAMAAAAFCAYAAACAcVaiAAAATElEQVR4nAFBAL7/AHibNMr1Ty4iCs2UHgFxuI1Yxc7gtU8F9kcCLd' +
        'wx1HZAEk75ZyzZA0q5NonBb04WbAWfFwQDgYGKtBn6yExeEjGZqhsRBok37wAAAABJRU5ErkJggg==',
      'base64',
    );
    const { width, height, rgba } = decodePng(png);
    assert.deepEqual([width, height], [3, 5]);
    assert.deepEqual([...rgba], [
      120, 155, 52, 202, 245, 79, 46, 34, 10, 205, 148, 30, 113, 184, 141, 88, 54, 134, 109, 13, 133, 139, 99, 84,
      158, 148, 190, 44, 172, 198, 127, 91, 126, 242, 143, 45, 153, 3, 149, 159, 99, 211, 216, 147, 220, 231, 82,
      119, 156, 132, 22, 41, 23, 236, 143, 241, 175, 74, 100, 34,
    ]);
  });
});

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const looks = [
  ['normal', {}, async () => {}],
  ['compact', { viewport: { width: 250, height: 250 } }, async () => {}],
  [
    'idle',
    { storage: { 'quillet-auto-hide': 'true' } },
    async (card) => {
      await card.page.mouse.move(1, 1);
      await card.clock.runFor(8000);
    },
  ],
  ['solid', { storage: { 'quillet-appearance': 'solid' } }, async () => {}],
  [
    'settings-panel',
    { viewport: { width: 320, height: 420 } },
    async (card) => {
      await card.page.click('#settings-button');
      await card.page.mouse.move(1, 1); // off the button, so it shows without its hover look
      await card.settle();
    },
  ],
  [
    'copy-menu',
    {},
    async (card) => {
      await card.page.click('#journal-card', { button: 'right', position: { x: 60, y: 90 } });
    },
  ],
  [
    'update-banner',
    { storage: { 'quillet-auto-update': 'true' }, replies: { 'plugin:updater|check': { value: UPDATE } } },
    async () => {},
  ],
  ...[
    { width: 250, height: 250 },
    { width: 640, height: 560 },
  ].map((viewport) => [
    `settings-panel-with-banner-${viewport.width}x${viewport.height}`,
    { viewport, storage: { 'quillet-auto-update': 'true' }, replies: { 'plugin:updater|check': { value: UPDATE } } },
    async (card) => {
      // The panel scrolled to the automatic-updates switch and the status line below it.
      await card.page.click('#settings-button');
      await card.page.click('#check-updates-now');
      await card.page.locator('#update-status').scrollIntoViewIfNeeded();
      await card.page.mouse.move(1, 1);
      await card.settle();
    },
  ]),
];

describe('looks', () => {
  for (const [name, options, prepare] of looks) {
    test(`${name} matches its reference`, async () => {
      const card = await harness.open({ time: TIME, random: RANDOM, viewport: NORMAL_SIZE, ...options });
      try {
        await card.settle();
        await prepare(card);
        await card.settle(200);
        const shot = await card.page.screenshot({ animations: 'disabled', caret: 'hide', omitBackground: true });
        const referencePath = path.join(REFERENCE_DIR, `${name}.png`);
        if (UPDATING) {
          writeFileSync(referencePath, shot);
          return;
        }
        assert.ok(existsSync(referencePath), `missing reference ${referencePath}`);
        const expected = decodePng(readFileSync(referencePath));
        const actual = decodePng(shot);
        assert.deepEqual([actual.width, actual.height], [expected.width, expected.height]);
        const differing = differingPixels(actual, expected);
        const allowed = Math.floor(actual.width * actual.height * DIFFERING_SHARE_ALLOWED);
        if (differing > allowed) {
          const kept = path.join(mkdtempSync(path.join(os.tmpdir(), 'quillet-look-')), `${name}.png`);
          writeFileSync(kept, shot);
          assert.fail(`${differing} pixels differ (at most ${allowed} allowed); this run's screenshot: ${kept}`);
        }
        assert.deepEqual(card.errors, []);
      } finally {
        await card.close();
      }
    });
  }
});
