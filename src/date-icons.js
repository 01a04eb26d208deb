// Today's date as a small calendar leaf in three places: the title bar (vector shapes), the card
// window's icon (128 x 128 pixels) and, by the user's choice, the tray icon (64 x 64 pixels, or
// the note or journal picture instead).
//
// Exports (page script thread; none of them throws or rejects):
// - drawTitleBarIcon(date = new Date()): fills the title bar's `app-icon` graphic.
// - sendWindowIcon(date = new Date()) -> Promise: draws and sets the window icon, falling back to
//   the journal image.
// - sendTrayIcon(date = new Date()) -> Promise: draws the stored tray style and sends it.
// - refreshDateIcons(date = new Date()): redraws whatever shows the date, for a change of day.

import { getTrayIconStyle } from './settings-store.js';
import { isFontAvailable } from './glyph-font.js';
import { host } from './host.js';

const LEAF_COLOUR = '#ffffff';
const BAND_COLOUR = '#ff3b30';
const FIGURE_COLOUR = '#1a1a1a';
const NOTE_COLOUR = '#f6f7fb';
const TEXT_FONT_FAMILY = '"Segoe UI", "Segoe UI Variable Text", sans-serif';
const NOTE_GLYPH = '\uE70B';
const NOTE_GLYPH_FONTS = ['Segoe Fluent Icons', 'Segoe MDL2 Assets'];
const WEEKDAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
const JOURNAL_IMAGE_PATH = '/assets/journal-2024-02-12.png';
const WINDOW_ICON_SIZE = 128;
const TRAY_ICON_SIZE = 32;
const TRAY_RENDER_SCALE = 2;
const TRAY_PIXELS = TRAY_ICON_SIZE * TRAY_RENDER_SCALE;
const SVG_NS = 'http://www.w3.org/2000/svg';

const dayOf = (date) => String(date.getDate());
const weekdayOf = (date) => WEEKDAYS[date.getDay()];

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

export function drawTitleBarIcon(date = new Date()) {
  const icon = document.querySelector('.app-icon');
  const leaf = svgElement('rect', { x: 0.6, y: 0.9, width: 14.8, height: 14.2, rx: 2.6, fill: LEAF_COLOUR });
  const band = svgElement('rect', { x: 0.6, y: 0.9, width: 14.8, height: 4.6, rx: 2.6, fill: BAND_COLOUR });
  band.style.clipPath = 'inset(0 0 55% 0 round 2.6px)';
  const day = svgElement('text', {
    x: 8,
    y: 12,
    'text-anchor': 'middle',
    'font-size': 7,
    'font-weight': 700,
    fill: FIGURE_COLOUR,
  });
  day.textContent = dayOf(date);
  icon.replaceChildren(leaf, band, day);
}

function newDrawingSurface(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas.getContext('2d');
}

function fillRoundedRect(context, x, y, w, h, r) {
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + w, y, x + w, y + h, r);
  context.arcTo(x + w, y + h, x, y + h, r);
  context.arcTo(x, y + h, x, y, r);
  context.arcTo(x, y, x + w, y, r);
  context.closePath();
  context.fill();
}

function fillCentredText(context, text, { colour, weight, size, x, y, family = TEXT_FONT_FAMILY }) {
  context.fillStyle = colour;
  context.font = `${weight} ${size}px ${family}`;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(text, x, y);
}

// The calendar leaf as the window icon (128 pixels) and as the tray icon (32 units): a rounded
// leaf, a band whose lower corners are squared off, the weekday on the band, the day below it.
const WINDOW_LEAF = {
  inset: 4,
  side: 120,
  radius: 26,
  bandHeight: 34,
  squareFrom: 24,
  weekday: { weight: 900, size: 24, x: 64, y: 20 },
  day: { weight: 300, size: 62, x: 64, y: 92 },
};
const TRAY_LEAF = {
  inset: 1,
  side: 30,
  radius: 7,
  bandHeight: 9,
  squareFrom: 6,
  weekday: { weight: 700, size: 10, x: 16, y: 5.5 },
  day: { weight: 400, size: 22, x: 16, y: 21 },
};

function drawCalendarLeaf(context, date, leaf) {
  const { inset, side, radius, bandHeight, squareFrom } = leaf;
  context.fillStyle = LEAF_COLOUR;
  fillRoundedRect(context, inset, inset, side, side, radius);
  context.fillStyle = BAND_COLOUR;
  fillRoundedRect(context, inset, inset, side, bandHeight, radius);
  context.fillRect(inset, squareFrom, side, inset + bandHeight - squareFrom);
  fillCentredText(context, weekdayOf(date), { colour: LEAF_COLOUR, ...leaf.weekday });
  fillCentredText(context, dayOf(date), { colour: FIGURE_COLOUR, ...leaf.day });
}

const pixelsOf = (context, size) => context.getImageData(0, 0, size, size).data;

function loadImage(path) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(`Could not load tray image: ${image.src}`);
    image.src = path;
  });
}

// Without a drawing surface there are no pixels to hand over, so the host keeps its own icon.
async function setFallbackWindowIcon() {
  try {
    const context = newDrawingSurface(WINDOW_ICON_SIZE, WINDOW_ICON_SIZE);
    if (!context) return;
    context.drawImage(await loadImage(JOURNAL_IMAGE_PATH), 0, 0, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE);
    // A typed array would travel as an object: the host reads a list of bytes.
    const rgba = Array.from(pixelsOf(context, WINDOW_ICON_SIZE));
    await host().window.setIcon({ rgba, width: WINDOW_ICON_SIZE, height: WINDOW_ICON_SIZE });
  } catch {
    // The window keeps the host's icon; nothing the user could act on.
  }
}

export async function sendWindowIcon(date = new Date()) {
  const context = host()?.image ? newDrawingSurface(WINDOW_ICON_SIZE, WINDOW_ICON_SIZE) : null;
  if (!context) {
    await setFallbackWindowIcon();
    return;
  }
  drawCalendarLeaf(context, date, WINDOW_LEAF);
  let image;
  try {
    const rgba = pixelsOf(context, WINDOW_ICON_SIZE);
    image = await host().image.create(rgba, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE);
  } catch {
    console.error('Could not set dynamic icon; using fallback logo.');
    await setFallbackWindowIcon();
    return;
  }
  await host().window.setIcon(image).catch(() => {});
}

// Drawn where neither icon font exists: a note page with a folded corner and three lines,
// so the tray never shows an empty box.
function drawNoteIcon(context) {
  context.strokeStyle = NOTE_COLOUR;
  context.lineWidth = 2;
  context.lineJoin = 'round';
  context.lineCap = 'round';
  context.beginPath();
  context.moveTo(7, 4);
  context.lineTo(20, 4);
  context.lineTo(26, 10);
  context.lineTo(26, 28);
  context.lineTo(7, 28);
  context.closePath();
  context.moveTo(20, 4);
  context.lineTo(20, 10);
  context.lineTo(26, 10);
  for (const y of [15, 19.5, 24]) {
    context.moveTo(11, y);
    context.lineTo(22, y);
  }
  context.stroke();
}

function drawNoteInTray(context) {
  if (NOTE_GLYPH_FONTS.some((family) => isFontAvailable(family))) {
    const family = NOTE_GLYPH_FONTS.map((name) => `"${name}"`).join(', ');
    fillCentredText(context, NOTE_GLYPH, { colour: NOTE_COLOUR, weight: 400, size: 32, x: 16, y: 16, family });
  } else {
    drawNoteIcon(context);
  }
}

function newTraySurface() {
  const context = newDrawingSurface(TRAY_PIXELS, TRAY_PIXELS);
  if (!context) return null;
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.scale(TRAY_RENDER_SCALE, TRAY_RENDER_SCALE);
  context.clearRect(0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
  return context;
}

// Only the journal picture has to be waited for; the other styles are drawn and sent within the
// call, so the request leaves in the caller's order.
export async function sendTrayIcon(date = new Date()) {
  try {
    const context = newTraySurface();
    if (!context) return;
    const style = getTrayIconStyle();
    if (style === 'journal') {
      context.drawImage(await loadImage(JOURNAL_IMAGE_PATH), 0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
    } else if (style === 'quicknote') {
      drawNoteInTray(context);
    } else {
      drawCalendarLeaf(context, date, TRAY_LEAF);
    }
    await host().tray.setIcon(pixelsOf(context, TRAY_PIXELS), TRAY_PIXELS, TRAY_PIXELS);
  } catch (error) {
    console.error('Could not update tray icon:', error);
  }
}

const showsCalendarInTray = (style) => style !== 'quicknote' && style !== 'journal';

export function refreshDateIcons(date = new Date()) {
  drawTitleBarIcon(date);
  sendWindowIcon(date);
  if (showsCalendarInTray(getTrayIconStyle())) sendTrayIcon(date);
}
