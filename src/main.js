// The card page's start-up: handlers first, then the card's first state, the stored preferences
// applied to the window, the timers, and the two host events of the tray menu. Host requests are
// not awaited here; each step reports its own failures, and a failing step never stops the
// steps after it.

import {
  installCopyMenu,
  installPromptCard,
  renderDateLine,
  setUpRotation,
  showRandomPrompt,
} from './prompt-card.js';
import { getAppearance } from './settings-store.js';
import { useFallbackIconsIfNeeded } from './glyph-font.js';
import { watchLocalDate } from './date-watch.js';
import {
  applyAppearance,
  applyFirstRunPlacement,
  applyResponsiveFirstSize,
  applyWindowFlagsAtStart,
  installCompactStateOnResize,
  installResizeHandles,
  installTitleBarButtons,
  setUpAutoHide,
  updateCompactState,
} from './window-behaviours.js';
import { drawTitleBarIcon, refreshDateIcons, sendTrayIcon, sendWindowIcon } from './date-icons.js';
import { installUpdateBanner, startUpdateSchedule } from './update-prompts.js';
import { installSettingsPanel, openSettingsPanel } from './settings-panel.js';
import { host } from './host.js';

function applyStartupAppearance() {
  applyAppearance(getAppearance()).catch((error) =>
    console.error('Could not apply startup appearance:', error),
  );
}

async function openUrlFromTray(event) {
  if (typeof event.payload !== 'string') return;
  try {
    await host().opener.openUrl(event.payload);
  } catch {
    // The tray's links report nothing; the user sees that nothing opened.
  }
}

function listenForHostEvents() {
  const events = host()?.event;
  if (!events) return;
  events.listen('show-settings', () => openSettingsPanel()).catch(() => {});
  events.listen('open-url', openUrlFromTray).catch(() => {});
}

function showNewDate(now) {
  renderDateLine(now);
  refreshDateIcons(now);
}

// Steps are called without arguments, so those that take a date draw today's.
function runInOrder(steps) {
  for (const step of steps) {
    try {
      step();
    } catch (error) {
      console.error(`Start-up step ${step.name} failed:`, error);
    }
  }
}

runInOrder([
  installPromptCard,
  installTitleBarButtons,
  installSettingsPanel,
  installUpdateBanner,
]);

runInOrder([
  showRandomPrompt,
  renderDateLine,
  drawTitleBarIcon,
  applyStartupAppearance,
  applyWindowFlagsAtStart,
  sendWindowIcon,
  installResizeHandles,
  installCopyMenu,
  useFallbackIconsIfNeeded,
  setUpAutoHide,
  setUpRotation,
  sendTrayIcon,
  startUpdateSchedule,
  listenForHostEvents,
  applyResponsiveFirstSize,
  applyFirstRunPlacement,
  updateCompactState,
  installCompactStateOnResize,
  function watchForNewDay() {
    watchLocalDate(showNewDate);
  },
]);
