// Build settings of the page, with the defaults of QUILLET_WEBSITE_ORIGIN and QUILLET_JOURNAL_URL.
// The program carries its own copy, written by the build from the CMake cache
// (host/assets/build-settings.js.in); this one serves the page outside the program.
export const WEBSITE_ORIGIN = 'https://quillet.example';
export const DEFAULT_JOURNAL_URL = 'https://quillet.example/journal';
export const PRODUCT_PAGE_URL = `${WEBSITE_ORIGIN}/journal`;
export const CHANGELOG_URL = `${WEBSITE_ORIGIN}/journal-app-changelog`;
