// When to look for a newer release and how to tell the user. The host looks, downloads, verifies
// and installs; the page guards the checks, announces a found update in the banner, installs only
// on the user's click, and reports checks started from the settings panel in its status line.
//
// Exports (page script thread; none of them throws or rejects):
// - installUpdateBanner(): install, "Not now" and changelog handlers of the banner.
// - startUpdateSchedule(): the 12-hour timer, then one quiet check when automatic updates are on.
// - checkForUpdates({ showStatus }) -> Promise: one guarded check; a check asked for while another
//   runs is dropped, not queued.
// - hideUpdateStatus(): hides the status line (automatic updates switched off).

import { getAutoUpdate } from './settings-store.js';
import { CHANGELOG_URL } from './build-settings.js';
import { host } from './host.js';

const CHECK_INTERVAL_MS = 12 * 60 * 60 * 1000;

let checkRunning = false;
let installRunning = false;
let announcedUpdate = null;

const element = (id) => document.getElementById(id);

function showUpdateStatus(text, isError = false) {
  const status = element('update-status');
  status.textContent = text;
  status.hidden = false;
  status.classList.toggle('error', isError);
}

export function hideUpdateStatus() {
  element('update-status').hidden = true;
}

async function currentVersionText() {
  try {
    return await host().app.version();
  } catch {
    return '?';
  }
}

// A failed install leaves the button disabled; a later announcement offers it again. While an
// install runs, the banner keeps saying so.
function announce(update) {
  if (installRunning) return;
  announcedUpdate = update;
  element('update-banner-text').textContent = `Version ${update.version || 'new'} is available.`;
  element('update-install').disabled = false;
  element('update-banner').hidden = false;
}

async function lookForUpdate(showStatus) {
  if (showStatus) showUpdateStatus('Checking for updates…');
  try {
    const update = await host().updater.check();
    if (!update) {
      if (showStatus) showUpdateStatus(`You're up to date (v${await currentVersionText()}).`);
      return;
    }
    if (showStatus) showUpdateStatus(`Update available: v${update.version}`);
    announce(update);
  } catch (error) {
    console.error('Update check failed:', error);
    if (showStatus) showUpdateStatus(`Update check failed: ${error}`, true);
  }
}

export async function checkForUpdates({ showStatus = false } = {}) {
  if (checkRunning) return;
  checkRunning = true;
  try {
    if (host()?.updater) {
      await lookForUpdate(showStatus);
    } else if (showStatus) {
      showUpdateStatus('Update system unavailable in this build.', true);
    }
  } finally {
    checkRunning = false;
  }
}

// The download's progress under the banner's text: filled in proportion while the host has told
// the length, moving without a proportion while it has not. Chunks may come much faster than the
// screen refreshes, so the bar is drawn at most once per animation frame.
function downloadProgressBar() {
  const bar = element('update-progress');
  let total = null;
  let received = 0;
  let frame = 0;
  const draw = () => {
    frame = 0;
    const known = total > 0;
    const percent = known ? Math.min(100, (received / total) * 100) : null;
    bar.classList.toggle('indeterminate', !known);
    bar.firstElementChild.style.width = known ? `${percent}%` : '';
    if (known) bar.setAttribute('aria-valuenow', String(Math.round(percent)));
    else bar.removeAttribute('aria-valuenow');
  };
  const redraw = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  draw();
  bar.hidden = false;
  return {
    onEvent(message) {
      if (message?.event === 'Started') total = message.data?.contentLength ?? null;
      if (message?.event === 'Progress') received += message.data?.chunkLength ?? 0;
      // Without a length the end is known only now; the bar shows it full.
      if (message?.event === 'Finished' && !(total > 0)) total = received || 1;
      redraw();
    },
    remove() {
      cancelAnimationFrame(frame);
      frame = 0;
      bar.hidden = true;
    },
  };
}

async function installAnnouncedUpdate() {
  const update = announcedUpdate;
  installRunning = true;
  element('update-install').disabled = true;
  element('update-banner-text').textContent = 'Downloading update...';
  const progress = downloadProgressBar();
  try {
    const onEvent = (message) => progress.onEvent(message);
    const installed = await host().updater.downloadAndInstall(update.rid, onEvent);
    // Opened in the desktop's package installer: nothing is known to be installed, so no restart.
    if (installed?.openedWith) {
      progress.remove();
      element('update-banner-text').textContent = `Opened in ${installed.openedWith}; restart Quillet once it is installed.`;
      return;
    }
    await host().app.relaunch();
  } catch (error) {
    console.error('Could not install update:', error);
    showUpdateStatus(`Could not install update: ${error}`, true);
    progress.remove();
    element('update-banner').hidden = true;
  } finally {
    installRunning = false;
  }
}

function openChangelog(event) {
  if (!event.target.closest('#update-banner-text')) return;
  event.preventDefault();
  host().opener.openUrl(CHANGELOG_URL).catch((error) => {
    console.error('Could not open changelog:', error);
    showUpdateStatus(`Could not open changelog: ${error}`, true);
  });
}

export function installUpdateBanner() {
  element('update-install').addEventListener('click', installAnnouncedUpdate);
  element('update-dismiss').addEventListener('click', () => {
    element('update-banner').hidden = true;
  });
  element('update-banner').addEventListener('click', openChangelog);
}

export function startUpdateSchedule() {
  setInterval(() => {
    if (getAutoUpdate() && element('update-banner').hidden) checkForUpdates();
  }, CHECK_INTERVAL_MS);
  if (getAutoUpdate()) checkForUpdates();
}
