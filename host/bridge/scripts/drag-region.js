// Moves the window from regions marked with data-drag-region: a primary press starts a system
// drag, a double press toggles maximize. Clickable elements never drag unless marked themselves.
(() => {
  const quillet = window.quillet;
  if (!quillet) return;

  const MARKER = 'data-drag-region';
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const CLICKABLE_ROLES = new Set([
    'button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option',
  ]);

  function isClickable(element) {
    if (CLICKABLE_TAGS.has(element.tagName.toUpperCase())) return true;
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabIndex = element.getAttribute('tabindex');
    if (tabIndex !== null && tabIndex !== '-1') return true;
    return CLICKABLE_ROLES.has(element.getAttribute('role'));
  }

  function isDragRegion(path, pressed) {
    for (const element of path) {
      if (!(element instanceof Element)) continue;
      const marker = element.getAttribute(MARKER);
      if (marker === null) {
        if (isClickable(element)) return false;
        continue;
      }
      if (marker === 'deep') return true;
      if (marker === '' || marker === 'true') return element === pressed;
      return false;
    }
    return false;
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragRegion(event.composedPath(), event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    quillet.core.invoke(`plugin:window|${command}`).catch(() => {});
  });
})();
