// Launch at login: window.quillet.autostart.
(() => {
  const quillet = window.quillet;
  if (!quillet) return;
  const invoke = quillet.core.invoke;
  quillet.autostart = {
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
  };
})();
