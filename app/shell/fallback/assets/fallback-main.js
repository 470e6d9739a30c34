// Calls a command through the bridge and shows its answer; answers the quit's flush request.
const qm = window.__QM__;
const answer = document.getElementById('answer');
const events = document.getElementById('events');
const show = (name, payload) => {
  events.textContent += `${name} ${JSON.stringify(payload)}\n`;
};

async function start() {
  await qm.listen('qm://flush', ({ payload }) => {
    show('qm://flush', payload);
    qm.invoke('app_flush_done', { id: payload.id, failed: 0 });
  });
  for (const name of ['qm://changed', 'qm://active-changed', 'qm://main-hidden']) {
    await qm.listen(name, ({ payload }) => show(name, payload));
  }
  // The program may still be starting: its state is registered at the end of set-up.
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      const env = await qm.invoke('app_environment', {});
      answer.textContent = `app_environment: ${JSON.stringify(env)}`;
      document.title = 'Quillmere (ready)';
      return;
    } catch (e) {
      answer.textContent = `waiting: ${typeof e === 'string' ? e : JSON.stringify(e)}`;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

if (qm) start();
