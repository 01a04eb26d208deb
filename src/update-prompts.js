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

const CHECK_INTERVAL_MS = 12 * 60 * 60 * 1000;

let checkRunning = false;
let installRunning = false;
let announcedUpdate = null;

async function invoke(command, args = {}) {
  return window.quillet.core.invoke(command, args);
}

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
    return await invoke('plugin:app|version');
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
    const update = await invoke('plugin:updater|check');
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
    if (window.quillet?.updater) {
      await lookForUpdate(showStatus);
    } else if (showStatus) {
      showUpdateStatus('Update system unavailable in this build.', true);
    }
  } finally {
    checkRunning = false;
  }
}

async function installAnnouncedUpdate() {
  const update = announcedUpdate;
  installRunning = true;
  element('update-install').disabled = true;
  element('update-banner-text').textContent = 'Downloading update...';
  try {
    // The page follows no progress; the channel only has to exist for the host to report into.
    const onEvent = window.quillet.core.transformCallback(() => {});
    await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent });
    await invoke('relaunch_app');
  } catch (error) {
    console.error('Could not install update:', error);
    element('update-banner').hidden = true;
  } finally {
    installRunning = false;
  }
}

function openChangelog(event) {
  if (!event.target.closest('#update-banner-text')) return;
  event.preventDefault();
  invoke('plugin:opener|open_url', { url: CHANGELOG_URL }).catch((error) => {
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
