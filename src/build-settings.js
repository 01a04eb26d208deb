// Build settings of the page, with the build's defaults: QUILLET_WEBSITE_ORIGIN, QUILLET_JOURNAL_URL
// and the card window's sizes (QUILLET_CARD_*), which the host enforces. The program carries its
// own copy, written by the build from the CMake values (host/assets/build-settings.js.in); this one
// serves the page outside the program.
export const WEBSITE_ORIGIN = 'https://quillet.example';
export const DEFAULT_JOURNAL_URL = 'https://quillet.example/journal';
export const PRODUCT_PAGE_URL = `${WEBSITE_ORIGIN}/journal`;
export const CHANGELOG_URL = `${WEBSITE_ORIGIN}/journal-app-changelog`;
export const CARD_SIZE = { width: 350, height: 275 };
export const CARD_SIZE_LIMITS = {
  minWidth: 250,
  maxWidth: 640,
  minHeight: 250,
  maxHeight: 560,
};
