// Notices when the local date changes: past midnight, after the machine wakes from sleep, or
// after the clock or time zone was changed. Checks once a minute and whenever the page becomes
// visible or the window gains focus.
//
// Export (page script thread):
// - watchLocalDate(onDateChange): calls onDateChange(now) once for each change of the date.

const CHECK_INTERVAL_MS = 60000;

const localDateKey = (date) => `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;

export function watchLocalDate(onDateChange) {
  let shownDate = localDateKey(new Date());
  const check = () => {
    const now = new Date();
    const today = localDateKey(now);
    if (today === shownDate) return;
    shownDate = today;
    onDateChange(now);
  };
  setInterval(check, CHECK_INTERVAL_MS);
  document.addEventListener('visibilitychange', check);
  window.addEventListener('focus', check);
}
