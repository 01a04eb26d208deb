// Updates: window.quillet.updater.
//   check() -> null, or {rid, currentVersion, version, date, body, rawJson}
//   downloadAndInstall(rid, onEvent) -> null, or {openedWith} when a package installer shows the
//   package; onEvent receives the host's progress messages
(() => {
  const quillet = window.quillet;
  if (!quillet) return;
  const { invoke, transformCallback } = quillet.core;
  quillet.updater = {
    check: () => invoke('plugin:updater|check'),
    downloadAndInstall: (rid, onEvent = () => {}) =>
      invoke('plugin:updater|download_and_install', { rid, onEvent: transformCallback(onEvent) }),
  };
})();
