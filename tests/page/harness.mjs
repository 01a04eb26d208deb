// Test harness for the card page in headless Chromium.
//
// The page's files (src/) are served from memory under ORIGIN, http://quillet.localhost/ (a secure
// context, like the program's origin), with the program's content security policy; every other
// request is refused. The journal image also answers under its ".png" name, as in the program.
// The fixture pages of tests/page/fixtures/ are served under ORIGIN + '/__fixtures__/'. Before
// the page's own script, the real bridge scripts of host/bridge/scripts/ run on top of a
// scripted fake host that records every call. The store is seeded once per tab, so a reload
// keeps what the page wrote; the fake host starts afresh on every load.
//
//   import { startHarness } from './harness.mjs';
//   const harness = await startHarness();          // one browser per test file
//   const card = await harness.open({ ...options }); // a fresh context and page per test
//   await harness.withCard(options, async (card) => { ... }); // open, settle, check, close
//   ...
//   await card.close();                             // or leave it to harness.close()
//   await harness.close();
//
// open(options), all optional:
//   path:       page to load, default '/index.html' (e.g. '/__fixtures__/bridge.html')
//   storage:    { key: text } put into localStorage before the page runs
//   replies:    { command: reply } answers of the fake host, reply being one of
//                 { value: <JSON> }     answered with that value
//                 { error: 'text' }     rejected with that text
//                 { pending: true }     not answered until card.answer(command, reply)
//               The command '*' scripts every command not named. Unscripted commands answer
//               with the defaults below (else null).
//   time:       a Date, number or date text (give texts an offset, e.g. '2026-08-05T10:00+02:00',
//               or they are read in Node's time zone): installs Playwright's clock at that local time
//               and pauses it there (timers and animation frames then run only through
//               card.clock: runFor fires every due timer, fastForward only once).
//   random:     a list of numbers in [0, 1) that Math.random returns in turn, cycling.
//               (A list of one value makes "a prompt other than the current one" loop forever.)
//   withoutEvents: true removes quillet.event, as in a bridge without host events.
//   timezoneId, locale, viewport, screen, reducedMotion, ...: passed to browser.newContext
//               (defaults: viewport 350 x 275, locale 'de-DE' so that US English output is
//               really chosen by the page, timezone 'Europe/Berlin').
//
// Default answers: plugin:event|listen registers a listener and answers its number;
// plugin:event|unlisten removes it; plugin:image|new answers handles 1, 2, ...;
// plugin:app|version "6.0.0"; plugin:window|scale_factor 1; plugin:window|outer_size
// {width: 350, height: 275}; plugin:autostart|is_enabled false; everything else null.
//
// The card (what open() returns):
//   page, context, clock                 Playwright objects (clock: page.clock)
//   calls()                              -> [{cmd, args}] every call of the page, in order
//   callsOf(cmd)                         -> [args] of the calls of one command
//   commands()                           -> [cmd] in order
//   clearCalls()
//   setReply(cmd, reply)                 changes the fake host's answer for later calls
//   answer(cmd, reply)                   answers the oldest pending call of cmd
//   emit(event, payload)                 delivers a host event to the page's listeners
//   listeners()                          -> [{event, id, handler}]
//   console                              [{type, text}] the page's console messages
//   consoleTexts(type = 'error')         -> [text]
//   errors                               [text] uncaught page errors
//   settle(ms = 20)                      lets animation frames and short timers run (clock or not)
//   close()

import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// A localhost name, so that the page is a secure context (clipboard access) as in the program.
export const ORIGIN = 'http://quillet.localhost';
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; " +
  "connect-src 'self' https://quillet.example; frame-src 'none'";

const BRIDGE_SCRIPTS = [
  'core.js',
  'autostart.js',
  'opener.js',
  'updater.js',
  'window-state.js',
  'drag-region.js',
  'link-click.js',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

function readTree(root) {
  const files = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.set('/' + path.relative(root, full).split(path.sep).join('/'), readFileSync(full));
    }
  };
  walk(root);
  return files;
}

function pageFiles() {
  const files = readTree(path.join(repo, 'src'));
  for (const [name, body] of readTree(path.join(repo, 'tests/page/fixtures'))) {
    files.set('/__fixtures__' + name, body);
  }
  return files;
}

function serve(files, route) {
  const url = new URL(route.request().url());
  const name = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
  // Like the program, the journal image is also served under a ".png" name, with its own type.
  const aliasOf = name.startsWith('/assets/') && name.endsWith('.png') ? name.replace(/\.png$/, '.webp') : null;
  const servedName = files.has(name) || !aliasOf ? name : aliasOf;
  const body = files.get(servedName);
  if (!body) return route.fulfill({ status: 404, body: 'not found' });
  const type = CONTENT_TYPES[path.extname(servedName)] ?? 'application/octet-stream';
  const headers = { 'content-type': type };
  if (name.endsWith('.html')) headers['content-security-policy'] = CONTENT_SECURITY_POLICY;
  return route.fulfill({ status: 200, headers, body });
}

// Runs in the page before the bridge scripts: the fake host behind the transport.
function installFakeHost({ replies, storage, random }) {
  // Seed the store once per tab, so that a reload keeps what the page wrote.
  if (!sessionStorage.getItem('harness-seeded')) {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('harness-seeded', '1');
  }
  if (random.length > 0) {
    let next = 0;
    Math.random = () => random[next++ % random.length];
  }

  const host = {
    calls: [],
    replies,
    pending: [],
    listeners: [],
    lastListenerId: 0,
    lastImageHandle: 0,
  };

  const deliver = (message) => window.__quilletReceive(message);
  const settle = (id, reply) =>
    Promise.resolve().then(() =>
      deliver('error' in reply ? { id, ok: false, error: reply.error } : { id, ok: true, value: reply.value ?? null }),
    );

  function defaultReply(cmd, args) {
    switch (cmd) {
      case 'plugin:event|listen':
        host.lastListenerId += 1;
        host.listeners.push({ event: args.event, id: host.lastListenerId, handler: args.handler });
        return { value: host.lastListenerId };
      case 'plugin:event|unlisten':
        host.listeners = host.listeners.filter((l) => !(l.event === args.event && l.id === args.eventId));
        return { value: null };
      case 'plugin:image|new':
        host.lastImageHandle += 1;
        return { value: host.lastImageHandle };
      case 'plugin:app|version':
        return { value: '6.0.0' };
      case 'plugin:window|scale_factor':
        return { value: 1 };
      case 'plugin:window|outer_size':
        return { value: { width: 350, height: 275 } };
      case 'plugin:autostart|is_enabled':
        return { value: false };
      default:
        return { value: null };
    }
  }

  host.post = (text) => {
    const { id, cmd, args } = JSON.parse(text);
    host.calls.push({ cmd, args });
    const scripted = host.replies[cmd] ?? host.replies['*'];
    if (scripted && scripted.pending) {
      host.pending.push({ id, cmd });
      return;
    }
    settle(id, scripted ?? defaultReply(cmd, args));
  };

  host.answer = (cmd, reply) => {
    const index = host.pending.findIndex((p) => p.cmd === cmd);
    if (index < 0) throw new Error(`no pending call of ${cmd}`);
    const [call] = host.pending.splice(index, 1);
    settle(call.id, reply);
  };

  host.emit = (event, payload) => {
    for (const listener of host.listeners.filter((l) => l.event === event)) {
      deliver({ callback: listener.handler, payload: { event, id: listener.id, payload } });
    }
  };

  Object.defineProperty(window, '__fakeHost', { value: host });
  window.webkit = { messageHandlers: { quillet: { postMessage: (text) => host.post(text) } } };
}

function removeEventModule() {
  if (window.quillet) delete window.quillet.event;
}

const LAUNCH_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function startHarness() {
  // Playwright gives each launch a fresh temporary --user-data-dir of its own.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: LAUNCH_ARGS });
  const files = pageFiles();
  const bridgeScripts = BRIDGE_SCRIPTS.map((name) =>
    readFileSync(path.join(repo, 'host/bridge/scripts', name), 'utf8'),
  );
  const openCards = new Set();

  async function open(options = {}) {
    const {
      path: pagePath = '/index.html',
      storage = {},
      replies = {},
      time,
      random = [],
      withoutEvents = false,
      ...contextOptions
    } = options;
    const context = await browser.newContext({
      viewport: { width: 350, height: 275 },
      locale: 'de-DE',
      timezoneId: 'Europe/Berlin',
      ...contextOptions,
    });
    const page = await context.newPage();
    const card = makeCard(page, context, time !== undefined);
    openCards.add(card);
    card.close = async () => {
      openCards.delete(card);
      await context.close();
    };

    // Nothing leaves the machine: requests outside the page origin are refused.
    await context.route('**', (route) =>
      route.request().url().startsWith(ORIGIN + '/') ? serve(files, route) : route.abort(),
    );
    await page.addInitScript(installFakeHost, { replies, storage, random });
    for (const script of bridgeScripts) await page.addInitScript({ content: script });
    if (withoutEvents) await page.addInitScript(removeEventModule);
    if (time !== undefined) {
      const start = new Date(time);
      // pauseAt only moves forward: start a little earlier, then fast-forward to the time.
      await page.clock.install({ time: start.getTime() - 10_000 });
      await page.clock.pauseAt(start);
    }
    await page.goto(ORIGIN + pagePath);
    return card;
  }

  // Opens a card, lets its start-up settle, runs check on it and closes it, also on failure.
  async function withCard(options, check) {
    const card = await open(options);
    try {
      await card.settle();
      await check(card);
    } finally {
      await card.close();
    }
  }

  return {
    browser,
    open,
    withCard,
    async close() {
      for (const card of [...openCards]) await card.close();
      await browser.close();
    },
  };
}

function makeCard(page, context, clockInstalled) {
  const consoleMessages = [];
  const errors = [];
  page.on('console', (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => errors.push(String(error)));
  const inPage = (fn, arg) => page.evaluate(fn, arg);

  return {
    page,
    context,
    clock: page.clock,
    console: consoleMessages,
    errors,
    calls: () => inPage(() => window.__fakeHost.calls),
    commands: () => inPage(() => window.__fakeHost.calls.map((call) => call.cmd)),
    callsOf: (cmd) =>
      inPage((c) => window.__fakeHost.calls.filter((call) => call.cmd === c).map((call) => call.args), cmd),
    clearCalls: () => inPage(() => void (window.__fakeHost.calls.length = 0)),
    setReply: (cmd, reply) => inPage(([c, r]) => void (window.__fakeHost.replies[c] = r), [cmd, reply]),
    answer: (cmd, reply) => inPage(([c, r]) => window.__fakeHost.answer(c, r), [cmd, reply]),
    emit: (event, payload) => inPage(([e, p]) => window.__fakeHost.emit(e, p), [event, payload]),
    listeners: () => inPage(() => window.__fakeHost.listeners),
    consoleTexts: (type = 'error') => consoleMessages.filter((m) => m.type === type).map((m) => m.text),
    async settle(ms = 20) {
      if (clockInstalled) await page.clock.runFor(ms);
      else await page.waitForTimeout(ms);
    },
  };
}
