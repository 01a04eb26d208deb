// The prompt card: one journaling prompt under a title bar with today's date. Activating the card
// opens the journal in the default browser; the new-prompt button and the rotation timer swap the
// prompt; a right-click offers to copy it.
//
// Exports (page script thread):
// - installPromptCard(): card click and key handlers and the new-prompt button.
// - showRandomPrompt(): shows a prompt chosen at random.
// - renderDateLine(date = new Date()): date line and tooltip in US English; the `compact` body
//   class shortens the line to the weekday.
// - setUpRotation(): (re)starts the rotation timer from the stored interval.
// - installCopyMenu(): the copy menu's handlers, for the pointer and for the keyboard (the
//   context-menu key or Shift+F10 on the card).
// - setCardOpensJournal(opens): while the settings panel shows, the card is no button and no
//   stop of the Tab key, as it opens nothing then.

import { getJournalUrl, getQuoteInterval } from './settings-store.js';
import { host } from './host.js';

const PROMPTS = Object.freeze([
  'What is one thing you can improve today that will help future you?',
  'What is taking up too much space in your mind right now?',
  'What small win can you give yourself credit for today?',
  'What would make today feel meaningful?',
  'What do you need more of in your life right now?',
  'What is one problem you can make simpler?',
  'What are you grateful for that you may be overlooking?',
  'What would you tell yourself one year ago?',
  'What is one thing you can let go of today?',
  'What is a goal worth taking one small step toward?',
  'What gave you energy today, and what drained it?',
  'What does your best next step look like?',
  'What do you want to remember about today?',
  'What would make tomorrow easier?',
]);

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];
const MINUTE_MS = 60000;
// Timers wrap around above this delay and would then fire at once, over and over.
const LONGEST_TIMER_MS = 2 ** 31 - 1;
const MENU_MARGIN = 4;
const CARD_NAME = 'Open Quillet';

const element = (id) => document.getElementById(id);
const isSettingsPanelOpen = () => !element('settings-view').hidden;

let currentIndex = 0;
let rotationTimer = null;

const randomIndex = () => Math.floor(Math.random() * PROMPTS.length);

function setPrompt(index) {
  currentIndex = index;
  const text = element('prompt-text');
  text.style.opacity = '0';
  requestAnimationFrame(() => {
    text.textContent = PROMPTS[currentIndex];
    text.style.opacity = '1';
  });
}

export function showRandomPrompt() {
  setPrompt(randomIndex());
}

function newPrompt() {
  let index = randomIndex();
  while (index === currentIndex) index = randomIndex();
  setPrompt(index);
}

function fullDate(date) {
  return `${WEEKDAYS[date.getDay()]}, ${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`;
}

function dateLine(date, compact) {
  const weekday = WEEKDAYS[date.getDay()];
  if (compact) return weekday;
  return `${weekday}, ${MONTHS[date.getMonth()].slice(0, 3)} ${date.getDate()}`;
}

export function renderDateLine(date = new Date()) {
  const line = element('titlebar-date');
  line.textContent = dateLine(date, document.body.classList.contains('compact'));
  line.title = fullDate(date);
}

export function setUpRotation() {
  clearInterval(rotationTimer);
  rotationTimer = null;
  const minutes = getQuoteInterval();
  if (!(minutes > 0)) return;
  rotationTimer = setInterval(newPrompt, Math.min(minutes * MINUTE_MS, LONGEST_TIMER_MS));
}

async function openJournal() {
  try {
    await host().opener.openUrl(getJournalUrl());
  } catch (error) {
    console.error('Could not open journal URL:', error);
  }
}

// Clicks and keys on the card's buttons (the new-prompt button) belong to those buttons.
const cardIgnores = (event) => isSettingsPanelOpen() || event.target.closest('button') !== null;

function onCardClick(event) {
  if (cardIgnores(event)) return;
  openJournal();
}

const asksForContextMenu = (event) => event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);

function onCardKey(event) {
  if (asksForContextMenu(event)) {
    openCopyMenuFromKeyboard(event);
    return;
  }
  if (event.key !== 'Enter' && event.key !== ' ') return;
  if (cardIgnores(event)) return;
  event.preventDefault();
  openJournal();
}

// A button's content is not read, so the new-prompt button inside the card is read beside the
// card, as a child of the shell, while the card is a button.
export function setCardOpensJournal(opens) {
  const card = element('journal-card');
  if (opens) {
    card.setAttribute('role', 'button');
    card.setAttribute('aria-label', CARD_NAME);
    card.parentElement.setAttribute('aria-owns', 'new-prompt-button');
  } else {
    card.removeAttribute('role');
    card.removeAttribute('aria-label');
    card.parentElement.removeAttribute('aria-owns');
  }
  card.tabIndex = opens ? 0 : -1;
}

export function installPromptCard() {
  const card = element('journal-card');
  card.addEventListener('click', onCardClick);
  card.addEventListener('keydown', onCardKey);
  element('new-prompt-button').addEventListener('click', newPrompt);
}

const clamp = (value, low, high) => Math.max(low, Math.min(value, high));

function menuPosition(pointer, menuSize, viewport) {
  return {
    left: clamp(pointer.x, MENU_MARGIN, viewport.width - menuSize.width - MENU_MARGIN),
    top: clamp(pointer.y, MENU_MARGIN, viewport.height - menuSize.height - MENU_MARGIN),
  };
}

function showCopyMenuAt(pointer) {
  const menu = element('context-menu');
  menu.hidden = false;
  const { left, top } = menuPosition(
    pointer,
    { width: menu.offsetWidth, height: menu.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight },
  );
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  element('context-copy').focus();
}

function showCopyMenu(event) {
  if (isSettingsPanelOpen()) return;
  event.preventDefault();
  showCopyMenuAt({ x: event.clientX, y: event.clientY });
}

// Suppressing the key keeps the web view from sending a context-menu request of its own.
function openCopyMenuFromKeyboard(event) {
  if (isSettingsPanelOpen()) return;
  event.preventDefault();
  const prompt = element('prompt-text').getBoundingClientRect();
  showCopyMenuAt({ x: prompt.left, y: prompt.bottom });
}

// Focus left in the menu as it hides goes back to the card, which opened it.
function hideCopyMenu() {
  const menu = element('context-menu');
  const hadFocus = menu.contains(document.activeElement);
  menu.hidden = true;
  if (hadFocus) element('journal-card').focus();
}

// Tab leaves the menu from the card, so that the focus goes on to the card's neighbours.
function onCopyMenuKey(event) {
  if (event.key === 'Escape' || event.key === 'Tab') {
    hideCopyMenu();
  } else if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) {
    event.preventDefault(); // the menu's only item keeps the focus
  }
}

async function copyPrompt() {
  hideCopyMenu();
  try {
    await navigator.clipboard.writeText(element('prompt-text').textContent);
  } catch (error) {
    console.error('Could not copy prompt:', error);
  }
}

export function installCopyMenu() {
  const menu = element('context-menu');
  element('journal-card').addEventListener('contextmenu', showCopyMenu);
  element('context-copy').addEventListener('click', copyPrompt);
  menu.addEventListener('keydown', onCopyMenuKey);
  document.addEventListener('click', (event) => {
    if (!menu.contains(event.target)) hideCopyMenu();
  });
  window.addEventListener('blur', hideCopyMenu);
  window.addEventListener('resize', hideCopyMenu);
}
