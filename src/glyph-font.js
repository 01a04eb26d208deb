// The icon glyph font of the title-bar and new-prompt buttons, and the vector icons that stand
// in for the glyphs where that font is not installed.
//
// Exports (page script thread):
// - isFontAvailable(family) -> boolean: whether the font is installed. The font set's own check
//   cannot be trusted for this (headless Chromium answers true for any font), so the text is
//   measured with the font and with two generic fallbacks: an absent font measures exactly like
//   the fallback behind it.
// - useFallbackIconsIfNeeded(): puts the vector icons into the four glyph buttons when the glyph
//   font is absent.

const GLYPH_FONT = 'Segoe MDL2 Assets';

// Latin letters and the four glyphs used: an icon font may carry only one of the two.
const PROBE_TEXT = 'mmmmmmmmmmlli10\uE713\uE921\uE8BB\uE72C\uE70B';
const PROBE_SIZE = '16px';
const GENERIC_FAMILIES = ['monospace', 'serif'];

const FALLBACK_ICONS = {
  'settings-button':
    'M13.08 6.89L14.94 7.12 14.94 8.88 13.08 9.11 12.38 10.8 13.53 12.29 12.29 13.53 10.8 12.38 ' +
    '9.11 13.08 8.88 14.94 7.12 14.94 6.89 13.08 5.2 12.38 3.71 13.53 2.47 12.29 3.62 10.8 ' +
    '2.92 9.11 1.06 8.88 1.06 7.12 2.92 6.89 3.62 5.2 2.47 3.71 3.71 2.47 5.2 3.62 6.89 2.92 ' +
    '7.12 1.06 8.88 1.06 9.11 2.92 10.8 3.62 12.29 2.47 13.53 3.71 12.38 5.2z' +
    'M11.6 8A3.6 3.6 0 1 0 4.4 8 3.6 3.6 0 1 0 11.6 8z' +
    'M10.3 8A2.3 2.3 0 1 0 5.7 8 2.3 2.3 0 1 0 10.3 8z',
  'titlebar-minimize': 'M3 8.5h10v-1H3z',
  'titlebar-close':
    'M4.2 3.5L8 7.3l3.8-3.8 1 1L9 8.3l3.8 3.8-1 1L8 9.3 4.2 13.1l-1-1L7 8.3 3.2 4.5z',
  'new-prompt-button': 'M8 3.2a4.8 4.8 0 104.1 2.3l-1.3.7A3.5 3.5 0 118 4.5v1.8l3-2.1-3-2z',
};

const SVG_NS = 'http://www.w3.org/2000/svg';

function quotedFamily(family) {
  return `"${family.replace(/["\\]/g, '\\$&')}"`;
}

export function isFontAvailable(family) {
  try {
    const context = document.createElement('canvas').getContext('2d');
    if (!context) return false;
    const widthIn = (fontFamily) => {
      context.font = `${PROBE_SIZE} ${fontFamily}`;
      return context.measureText(PROBE_TEXT).width;
    };
    return GENERIC_FAMILIES.some(
      (generic) => widthIn(`${quotedFamily(family)}, ${generic}`) !== widthIn(generic),
    );
  } catch {
    return false;
  }
}

function vectorIcon(pathData) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'fallback-icon');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', pathData);
  path.setAttribute('fill', 'currentColor');
  // The gear's ring and centre are nested sub-paths; none of the other icons overlaps itself.
  path.setAttribute('fill-rule', 'evenodd');
  svg.append(path);
  return svg;
}

export function useFallbackIconsIfNeeded() {
  if (isFontAvailable(GLYPH_FONT)) return;
  for (const [id, pathData] of Object.entries(FALLBACK_ICONS)) {
    document.getElementById(id)?.replaceChildren(vectorIcon(pathData));
  }
}
