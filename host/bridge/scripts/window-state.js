// Window placement store: window.quillet.windowState. flags: the bit set of what to save/restore.
(() => {
  const quillet = window.quillet;
  if (!quillet) return;
  const invoke = quillet.core.invoke;
  quillet.windowState = {
    saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreState: (label, flags) => invoke('plugin:window-state|restore_state', { label, flags }),
    filename: () => invoke('plugin:window-state|filename'),
  };
})();
