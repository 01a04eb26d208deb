// Build settings of the page. They mirror the values of the same names in the top-level
// CMakeLists.txt (QUILLET_WEBSITE_ORIGIN, QUILLET_JOURNAL_URL); change both together.
export const WEBSITE_ORIGIN = 'https://quillet.example';
export const DEFAULT_JOURNAL_URL = 'https://quillet.example/journal';
export const PRODUCT_PAGE_URL = `${WEBSITE_ORIGIN}/journal`;
export const CHANGELOG_URL = `${WEBSITE_ORIGIN}/journal-app-changelog`;
