// Opens links that ask for a new window (target "_blank", or Ctrl/Shift held) in the default
// browser. Listens on the window so that it sees each click after the page's own handlers and
// leaves alone every click the page has already handled.
(() => {
  const quillet = window.quillet;
  if (!quillet || !quillet.opener) return;

  const OPENABLE_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  function nearestLink(path) {
    return path.find((element) => element instanceof HTMLAnchorElement) ?? null;
  }

  function schemeOf(address) {
    try {
      return new URL(address).protocol;
    } catch {
      return '';
    }
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = nearestLink(event.composedPath());
    if (!link || !link.getAttribute('href')) return;
    const wantsNewWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!wantsNewWindow || !OPENABLE_SCHEMES.has(schemeOf(link.href))) return;
    event.preventDefault();
    quillet.opener.openUrl(link.href).catch(() => {});
  });
})();
