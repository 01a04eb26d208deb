// URL opening in the default browser: window.quillet.opener.
(() => {
  const quillet = window.quillet;
  if (!quillet) return;
  const invoke = quillet.core.invoke;
  quillet.opener = {
    // program: the program to open it with; left out, the desktop's default handler opens it
    openUrl: (url, program) =>
      invoke('plugin:opener|open_url', program === undefined ? { url } : { url, with: program }),
  };
})();
