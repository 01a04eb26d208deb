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

const IDLE_DELAY_MS = 8000;
const CONFIGURED_VIEWPORT = { width: 350, height: 275 };
const COMPACT_MAX_HEIGHT = 275;
const SIZE_LIMITS = { minWidth: 250, maxWidth: 640, minHeight: 250, maxHeight: 560 };
const SCREEN_WIDTH_DIVISOR = 8;
const SCREEN_HEIGHT_DIVISOR = 5;
const PLACEMENT_MARGIN = 12;

// An async wrapper so that a missing bridge becomes a rejected promise, never a throw.
async function invokeWindow(command, args = {}) {
  return window.quillet.core.invoke(`plugin:window|${command}`, { label: 'main', ...args });
}

const ignoreFailure = () => {};

export function installTitleBarButtons() {
  document.getElementById('titlebar-minimize').addEventListener('click', () => {
    invokeWindow('minimize').catch(ignoreFailure);
  });
  document.getElementById('titlebar-close').addEventListener('click', async () => {
    const livesInTray = getTray() && (await trayShown());
    invokeWindow(closeButtonCommand(getCloseBehavior(), livesInTray)).catch(ignoreFailure);
  });
}

// Whether a tray on the desktop shows the program's icon; without one (GNOME without its tray
// extension) a card minimized off the taskbar could not be found again. A host that cannot tell
// counts as showing it.
async function trayShown() {
  try {
    return (await window.quillet.core.invoke('tray_shown')) !== false;
  } catch {
    return true;
  }
}

// "exit" always closes; any other behaviour minimizes only while the tray is the way back.
function closeButtonCommand(closeBehavior, livesInTray) {
  if (closeBehavior === 'exit') return 'close';
  return livesInTray ? 'minimize' : 'close';
}

function backdropFor(appearance) {
  if (appearance === 'solid') return null;
  return { effects: [appearance === 'mica' ? 'mica' : 'acrylic'] };
}

function applyAppearanceLook(appearance) {
  document.body.classList.toggle('effect-solid', appearance === 'solid');
  return invokeWindow('set_effects', { value: backdropFor(appearance) });
}

export async function applyAppearance(appearance) {
  setAppearance(appearance);
  return applyAppearanceLook(appearance);
}

export function applyWindowFlagsAtStart() {
  invokeWindow('set_always_on_bottom', { value: getAlwaysOnBottom() }).catch(ignoreFailure);
  invokeWindow('set_skip_taskbar', { value: getTray() }).catch(ignoreFailure);
}

export function installResizeHandles() {
  for (const handle of document.querySelectorAll('.resize-handle')) {
    handle.addEventListener('mousedown', (event) => {
      event.preventDefault();
      invokeWindow('start_resize_dragging', { value: handle.dataset.resize }).catch(ignoreFailure);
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
  invokeWindow('set_effects', { value: null }).catch(reportIdleEffectFailure);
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
  return {
    width: clamp(Math.round(screenWidth / SCREEN_WIDTH_DIVISOR), SIZE_LIMITS.minWidth, SIZE_LIMITS.maxWidth),
    height: clamp(Math.round(screenHeight / SCREEN_HEIGHT_DIVISOR), SIZE_LIMITS.minHeight, SIZE_LIMITS.maxHeight),
  };
}

// Runs only while nothing has restored another size: the configured first size is the sign.
export function applyResponsiveFirstSize() {
  if (window.innerWidth !== CONFIGURED_VIEWPORT.width || window.innerHeight !== CONFIGURED_VIEWPORT.height) {
    return;
  }
  const size = responsiveSize(window.screen.width, window.screen.height);
  invokeWindow('set_size', { value: { Logical: size } }).catch(ignoreFailure);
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
    const scaleFactor = await invokeWindow('scale_factor');
    const outerSize = await invokeWindow('outer_size');
    const position = firstRunPosition({ scaleFactor, outerSize, workArea: screenWorkArea() });
    await invokeWindow('set_position', { value: { Physical: position } });
    setDefaultPositioned();
  } catch (error) {
    console.error('Could not apply default position:', error);
  }
}
