// The settings panel that takes the prompt view's place inside the card. Every control saves its
// own value the moment it changes and then closes the panel, except the automatic-updates switch,
// which keeps it open; launch at login is answered by the host, everything else by the store.
//
// Exports (page script thread; none of them throws or rejects):
// - installSettingsPanel(): settings button, every control, Escape, "Checks for updates." and
//   the two version lines.
// - openSettingsPanel() -> Promise: fills the controls from the store and shows the panel
//   (again, when it already shows: unsaved edits of the URL field are discarded).
//
// Closing the panel hands the keyboard focus back to what had it before the panel opened. While
// the update banner shows, the panel's scrolling column ends above it, so that no control of
// the panel lies under the banner.

import * as store from './settings-store.js';
import { DEFAULT_JOURNAL_URL, PRODUCT_PAGE_URL } from './build-settings.js';
import { setCardOpensJournal, setUpRotation } from './prompt-card.js';
import { applyAppearance, setUpAutoHide } from './window-behaviours.js';
import { sendTrayIcon } from './date-icons.js';
import { checkForUpdates, hideUpdateStatus } from './update-prompts.js';
import { host } from './host.js';

const element = (id) => document.getElementById(id);
const switchText = (checked) => (checked ? 'true' : 'false');
// Space left between the panel's column and the update banner above which it ends.
const BANNER_GAP = 8;

// What had the keyboard focus when the panel opened.
let focusBeforePanel = null;

function isSettingsPanelOpen() {
  return !element('settings-view').hidden;
}

function canTakeFocusBack(target) {
  return target?.isConnected && target !== document.body && target.getClientRects().length > 0;
}

// Saves nothing: only the rows save.
function closeSettingsPanel() {
  const view = element('settings-view');
  const focusWasInPanel = view.contains(document.activeElement) || document.activeElement === document.body;
  view.hidden = true;
  element('prompt-view').hidden = false;
  setCardOpensJournal(true);
  if (focusWasInPanel && canTakeFocusBack(focusBeforePanel)) focusBeforePanel.focus();
  focusBeforePanel = null;
}

function showJournalUrlError(message) {
  const field = element('journal-url');
  const error = element('journal-url-error');
  field.setAttribute('aria-invalid', String(Boolean(message)));
  error.textContent = message;
  error.hidden = !message;
}

function fillControls() {
  element('journal-url').value = store.getJournalUrl();
  showJournalUrlError('');
  element('quote-interval-select').value = store.getQuoteIntervalText();
  element('appearance-select').value = store.getAppearance();
  element('always-on-bottom-toggle').checked = store.getAlwaysOnBottom();
  element('tray-toggle').checked = store.getTray();
  element('auto-hide-toggle').checked = store.getAutoHide();
  element('auto-update-toggle').checked = store.getAutoUpdate();
  element('close-behavior-select').value = store.getCloseBehavior();
  element('tray-icon-select').value = store.getTrayIconStyle();
}

async function showLaunchAtLogin() {
  try {
    element('launch-on-startup-toggle').checked = await host().autostart.isEnabled();
  } catch (error) {
    console.error('Could not read launch-on-startup:', error);
  }
}

function showVersion() {
  host().app
    .version()
    .then((version) => {
      element('app-version').textContent = `Quillet ${version}`;
    })
    .catch((error) => console.error('Could not read app version:', error));
}

export async function openSettingsPanel() {
  fillControls();
  if (!isSettingsPanelOpen()) focusBeforePanel = document.activeElement;
  element('prompt-view').hidden = true;
  element('settings-view').hidden = false;
  setCardOpensJournal(false);
  await showLaunchAtLogin();
  showVersion();
  const urlField = element('journal-url');
  urlField.focus();
  urlField.select();
}

// What the URL field's text saves as; null when it is not a web address.
function journalUrlToStore(text) {
  const trimmed = text.trim();
  if (trimmed === '') return DEFAULT_JOURNAL_URL;
  return /^https?:\/\//i.test(trimmed) ? trimmed : null;
}

// A typed address that is not a web address is kept in the field with an explanation instead of
// vanishing with the panel; the stored journal URL stays as it was.
function saveJournalUrl() {
  const url = journalUrlToStore(element('journal-url').value);
  if (url === null) {
    showJournalUrlError('Enter an address that starts with http:// or https://.');
    element('journal-url').focus();
    return false;
  }
  store.setJournalUrl(url);
  return true;
}

async function saveWindowFlag(writeSetting, applyToWindow, checked, failureMessage) {
  writeSetting(switchText(checked));
  try {
    await applyToWindow(checked);
  } catch (error) {
    console.error(failureMessage, error);
  }
}

async function saveLaunchAtLogin(checked) {
  try {
    const autostart = host().autostart;
    await (checked ? autostart.enable() : autostart.disable());
  } catch (error) {
    console.error('Could not update launch-on-startup:', error);
  }
}

// Each step saves one row; a step that answers false keeps the panel open.
const saveSteps = {
  'journal-url': saveJournalUrl,
  'quote-interval-select': (select) => {
    store.setQuoteInterval(select.value);
    setUpRotation();
  },
  'always-on-bottom-toggle': (toggle) =>
    saveWindowFlag(
      store.setAlwaysOnBottom,
      (on) => host().window.setAlwaysOnBottom(on),
      toggle.checked,
      'Could not set always-on-bottom:',
    ),
  'appearance-select': (select) => applyAppearance(select.value),
  'auto-hide-toggle': (toggle) => {
    store.setAutoHide(switchText(toggle.checked));
    setUpAutoHide();
  },
  'launch-on-startup-toggle': (toggle) => saveLaunchAtLogin(toggle.checked),
  'tray-toggle': (toggle) =>
    saveWindowFlag(
      store.setTray,
      (skip) => host().window.setSkipTaskbar(skip),
      toggle.checked,
      'Could not update taskbar visibility:',
    ),
  'close-behavior-select': (select) => store.setCloseBehavior(select.value),
  'tray-icon-select': (select) => {
    store.setTrayIconStyle(select.value);
    return sendTrayIcon();
  },
};

async function saveAndClose(id) {
  let keepOpen = false;
  try {
    keepOpen = (await saveSteps[id](element(id))) === false;
  } catch (error) {
    console.error('Error saving setting:', error);
  }
  if (!keepOpen) closeSettingsPanel();
}

function saveAutomaticUpdates(toggle) {
  store.setAutoUpdate(switchText(toggle.checked));
  if (toggle.checked) {
    checkForUpdates({ showStatus: true });
  } else {
    hideUpdateStatus();
  }
}

// The banner is fixed to the window's bottom edge above the card; its height changes with the
// window's width and its content, so the space it takes is measured, not assumed.
function keepPanelClearOfBanner() {
  const view = element('settings-view');
  const banner = element('update-banner');
  const update = () => {
    const overlap = view.hidden || banner.hidden
      ? 0
      : view.getBoundingClientRect().bottom - banner.getBoundingClientRect().top + BANNER_GAP;
    view.style.setProperty('--banner-clearance', `${Math.max(0, Math.ceil(overlap))}px`);
  };
  const observer = new ResizeObserver(update);
  observer.observe(view);
  observer.observe(banner);
}

function pressOnKey(event) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  event.currentTarget.click();
}

function openProductPage(event) {
  event.preventDefault();
  host().opener.openUrl(PRODUCT_PAGE_URL).catch((error) => {
    console.error('Could not open website:', error);
  });
}

export function installSettingsPanel() {
  element('settings-button').addEventListener('click', () => {
    if (isSettingsPanelOpen()) {
      closeSettingsPanel();
    } else {
      openSettingsPanel();
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isSettingsPanelOpen()) closeSettingsPanel();
  });
  for (const id of Object.keys(saveSteps)) {
    element(id).addEventListener('change', () => saveAndClose(id));
  }
  element('journal-url').addEventListener('input', () => showJournalUrlError(''));
  const autoUpdateToggle = element('auto-update-toggle');
  autoUpdateToggle.addEventListener('change', () => saveAutomaticUpdates(autoUpdateToggle));
  const checkNow = element('check-updates-now');
  checkNow.addEventListener('click', () => checkForUpdates({ showStatus: true }));
  checkNow.addEventListener('keydown', pressOnKey);
  element('app-version').addEventListener('click', openProductPage);
  element('made-with-line').addEventListener('click', openProductPage);
  keepPanelClearOfBanner();
}
