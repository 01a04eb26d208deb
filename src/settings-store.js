// The page's preferences in the web view's persistent local storage. Every getter reads its key
// at the moment of the call; nothing is cached. Each key is written only by its owner:
//   quillet-url               settings panel          quillet-quote-interval   settings panel
//   quillet-appearance        window behaviours       quillet-close-behavior   settings panel
//   quillet-always-on-bottom  settings panel          quillet-tray-icon-style  settings panel
//   quillet-tray              settings panel          quillet-auto-update      settings panel
//   quillet-auto-hide         settings panel          quillet-default-positioned window behaviours
// Setters of switches take a boolean or its text "true"/"false".
// Reads never throw (storage the web view refuses reads as absent keys); writes throw when the
// web view refuses to store, so that the caller can report it.
import { DEFAULT_JOURNAL_URL } from './build-settings.js';

const SETTING_KEYS = Object.freeze({
  journalUrl: 'quillet-url',
  appearance: 'quillet-appearance',
  alwaysOnBottom: 'quillet-always-on-bottom',
  tray: 'quillet-tray',
  autoHide: 'quillet-auto-hide',
  quoteInterval: 'quillet-quote-interval',
  closeBehavior: 'quillet-close-behavior',
  trayIconStyle: 'quillet-tray-icon-style',
  autoUpdate: 'quillet-auto-update',
  defaultPositioned: 'quillet-default-positioned',
});

function read(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

const write = (key, text) => localStorage.setItem(key, text);
const readSwitch = (key, whenAbsent) => {
  const text = read(key);
  return text === null ? whenAbsent : text === 'true';
};
const nonEmptyOr = (text, fallback) => (text ? text : fallback);

export const getJournalUrl = () => nonEmptyOr(read(SETTING_KEYS.journalUrl), DEFAULT_JOURNAL_URL);
export const getAppearance = () => nonEmptyOr(read(SETTING_KEYS.appearance), 'acrylic');
export const getAlwaysOnBottom = () => readSwitch(SETTING_KEYS.alwaysOnBottom, true);
export const getTray = () => readSwitch(SETTING_KEYS.tray, true);
export const getAutoHide = () => readSwitch(SETTING_KEYS.autoHide, false);
export const getAutoUpdate = () => readSwitch(SETTING_KEYS.autoUpdate, false);
export const getCloseBehavior = () => read(SETTING_KEYS.closeBehavior) ?? 'minimize-to-tray';
export const getTrayIconStyle = () => read(SETTING_KEYS.trayIconStyle) ?? 'quicknote';
export const isDefaultPositioned = () => Boolean(read(SETTING_KEYS.defaultPositioned));

// The stored text as the interval list shows it, "10" when absent.
export const getQuoteIntervalText = () => read(SETTING_KEYS.quoteInterval) ?? '10';

// Minutes; a stored text that is no number reads as NaN, which the rotation treats as off.
export function getQuoteInterval() {
  const text = read(SETTING_KEYS.quoteInterval);
  return text === null ? 10 : Number(text);
}

export const setJournalUrl = (url) => write(SETTING_KEYS.journalUrl, url);
export const setAppearance = (name) => write(SETTING_KEYS.appearance, name);
export const setAlwaysOnBottom = (on) => write(SETTING_KEYS.alwaysOnBottom, String(on));
export const setTray = (on) => write(SETTING_KEYS.tray, String(on));
export const setAutoHide = (on) => write(SETTING_KEYS.autoHide, String(on));
export const setAutoUpdate = (on) => write(SETTING_KEYS.autoUpdate, String(on));
export const setQuoteInterval = (minutes) => write(SETTING_KEYS.quoteInterval, String(minutes));
export const setCloseBehavior = (behavior) => write(SETTING_KEYS.closeBehavior, behavior);
export const setTrayIconStyle = (style) => write(SETTING_KEYS.trayIconStyle, style);
export const setDefaultPositioned = () => write(SETTING_KEYS.defaultPositioned, '1');
