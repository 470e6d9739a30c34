// Shows the mode the bar was opened in; Escape hides it.
const qm = window.__QM__;
const mode = document.getElementById('mode');
if (qm) {
  qm.listen('qm://bar-shown', ({ payload }) => {
    mode.textContent = `Command bar: ${payload.mode}`;
  });
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') qm.invoke('capture_window_hide', {});
  });
}
