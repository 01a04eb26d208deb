// How the card window behaves, decided by the page and carried out by the host: backdrop
// appearance, pinning and taskbar flags at start, fading when idle, the compact look, the
// responsive first size, the one-time placement near the bottom-right corner, the page's own
// resize edges and the title-bar minimize and close buttons.
//
// Exports (all run on the page's script thread; none of them throws):
// - installTitleBarButtons(): minimize and close handlers.
// - applyAppearance(name) -> Promise: stores the name, applies its look and backdrop; resolves
//   with the host's answer or rejects with its error so the caller can report it.
// - applyWindowFlagsAtStart(): always-on-bottom and skip-taskbar from the store, unreported.
// - installResizeHandles(): the five edge handles start a system resize drag.
// - setUpAutoHide(): (re)arms the 8-second idle fade from the stored auto-hide setting.
// - applyResponsiveFirstSize(): sizes a window still at its configured size to the screen.
// - applyFirstRunPlacement() -> Promise: moves the card near the bottom-right corner once.
// - updateCompactState(), installCompactStateOnResize(): the `compact` body class.

import {
  getAppearance,
  getAlwaysOnBottom,
  getTray,
  getAutoHide,
  getCloseBehavior,
  isDefaultPositioned,
  setAppearance,
  setDefaultPositioned,
} from './settings-store.js';
import { renderDateLine } from './prompt-card.js';
import { CARD_SIZE, CARD_SIZE_LIMITS } from './build-settings.js';
import { host } from './host.js';

const IDLE_DELAY_MS = 8000;
const COMPACT_MAX_HEIGHT = 275;
const SCREEN_WIDTH_DIVISOR = 8;
const SCREEN_HEIGHT_DIVISOR = 5;
const PLACEMENT_MARGIN = 12;

const ignoreFailure = () => {};

export function installTitleBarButtons() {
  document.getElementById('titlebar-minimize').addEventListener('click', () => {
    host().window.minimize().catch(ignoreFailure);
  });
  document.getElementById('titlebar-close').addEventListener('click', async () => {
    const livesInTray = getTray() && (await trayShown());
    const ownWindow = host().window;
    const request = closeButtonMinimizes(getCloseBehavior(), livesInTray) ? ownWindow.minimize() : ownWindow.close();
    request.catch(ignoreFailure);
  });
}

// Whether a tray on the desktop shows the program's icon; without one (GNOME without its tray
// extension) a card minimized off the taskbar could not be found again. A host that cannot tell
// counts as showing it.
async function trayShown() {
  try {
    return (await host().tray.shown()) !== false;
  } catch {
    return true;
  }
}

// "exit" always closes; any other behaviour minimizes only while the tray is the way back.
const closeButtonMinimizes = (closeBehavior, livesInTray) => closeBehavior !== 'exit' && livesInTray;

function backdropFor(appearance) {
  if (appearance === 'solid') return null;
  return { effects: [appearance === 'mica' ? 'mica' : 'acrylic'] };
}

function applyAppearanceLook(appearance) {
  document.body.classList.toggle('effect-solid', appearance === 'solid');
  return host().window.setEffects(backdropFor(appearance));
}

export async function applyAppearance(appearance) {
  setAppearance(appearance);
  return applyAppearanceLook(appearance);
}

export function applyWindowFlagsAtStart() {
  host().window.setAlwaysOnBottom(getAlwaysOnBottom()).catch(ignoreFailure);
  host().window.setSkipTaskbar(getTray()).catch(ignoreFailure);
}

export function installResizeHandles() {
  for (const handle of document.querySelectorAll('.resize-handle')) {
    handle.addEventListener('mousedown', (event) => {
      event.preventDefault();
      host().window.startResizeDragging(handle.dataset.resize).catch(ignoreFailure);
    });
  }
}

// Auto-hide. Only pointer movement, window focus and the pointer entering an element count as
// activity; while the page is awake they only restart the timer, so no host request is made
// per pointer event.

let idleTimer = null;
let activityListenersInstalled = false;

const reportIdleEffectFailure = (error) => {
  console.error('Could not update window effects for auto-hide:', error);
};

function isIdle() {
  return document.body.classList.contains('idle');
}

function enterIdle() {
  idleTimer = null;
  document.body.classList.add('idle');
  host().window.setEffects(null).catch(reportIdleEffectFailure);
}

function leaveIdle() {
  document.body.classList.remove('idle');
  applyAppearanceLook(getAppearance()).catch(reportIdleEffectFailure);
}

function cancelIdleTimer() {
  clearTimeout(idleTimer);
  idleTimer = null;
}

function onActivity() {
  if (isIdle()) leaveIdle();
  if (!getAutoHide()) return;
  cancelIdleTimer();
  idleTimer = setTimeout(enterIdle, IDLE_DELAY_MS);
}

function setActivityListeners(installed) {
  if (installed === activityListenersInstalled) return;
  const method = installed ? 'addEventListener' : 'removeEventListener';
  window[method]('pointermove', onActivity);
  window[method]('focus', onActivity);
  document[method]('pointerover', onActivity);
  activityListenersInstalled = installed;
}

export function setUpAutoHide() {
  cancelIdleTimer();
  setActivityListeners(false);
  if (isIdle()) leaveIdle();
  if (!getAutoHide()) return;
  setActivityListeners(true);
  onActivity();
}

export function updateCompactState() {
  document.body.classList.toggle('compact', window.innerHeight <= COMPACT_MAX_HEIGHT);
  renderDateLine();
}

export function installCompactStateOnResize() {
  window.addEventListener('resize', updateCompactState);
}

const clamp = (value, min, max) => Math.min(max, Math.max(min, value));

// Logical size for a window on a screen of the given logical size.
function responsiveSize(screenWidth, screenHeight) {
  const { minWidth, maxWidth, minHeight, maxHeight } = CARD_SIZE_LIMITS;
  return {
    width: clamp(Math.round(screenWidth / SCREEN_WIDTH_DIVISOR), minWidth, maxWidth),
    height: clamp(Math.round(screenHeight / SCREEN_HEIGHT_DIVISOR), minHeight, maxHeight),
  };
}

// Runs only while nothing has restored another size: the configured first size is the sign.
export function applyResponsiveFirstSize() {
  if (window.innerWidth !== CARD_SIZE.width || window.innerHeight !== CARD_SIZE.height) {
    return;
  }
  const { width, height } = responsiveSize(window.screen.width, window.screen.height);
  host().window.setSize(host().window.logicalSize(width, height)).catch(ignoreFailure);
}

// Physical top-left corner that puts the window's outer bottom-right corner a margin inside the
// work area's bottom-right corner. The work area's offset counts: desktops with a panel at the
// top or left (GNOME's top bar) would otherwise push the card that far off the corner.
function firstRunPosition({ scaleFactor, outerSize, workArea }) {
  const toPhysical = (logical) => Math.round(logical * scaleFactor);
  const margin = toPhysical(PLACEMENT_MARGIN);
  return {
    x: toPhysical(workArea.left + workArea.width) - outerSize.width - margin,
    y: toPhysical(workArea.top + workArea.height) - outerSize.height - margin,
  };
}

function screenWorkArea() {
  const { availLeft = 0, availTop = 0, availWidth, availHeight } = window.screen;
  return { left: availLeft, top: availTop, width: availWidth, height: availHeight };
}

export async function applyFirstRunPlacement() {
  if (isDefaultPositioned()) return;
  try {
    const ownWindow = host().window;
    const scaleFactor = await ownWindow.scaleFactor();
    const outerSize = await ownWindow.outerSize();
    const { x, y } = firstRunPosition({ scaleFactor, outerSize, workArea: screenWorkArea() });
    await ownWindow.setPosition(ownWindow.physicalPosition(x, y));
    setDefaultPositioned();
  } catch (error) {
    console.error('Could not apply default position:', error);
  }
}
