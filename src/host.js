// The page's way to the host. The bridge's scripts place the host's interface on the window before
// the page's own scripts run; every module reaches the host through here. Read at each use: a page
// opened without the host (in a browser, say) has none, and then host() answers undefined.

export function host() {
  return window.quillet;
}
