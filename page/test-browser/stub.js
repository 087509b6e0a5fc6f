// Runs in the page before its own script (after the shared names): a scripted stand-in for the
// desktop bridge.
(() => {
  const TASK = '0f8fad5b-d9cb-469f-a165-70867728950e';
  const listeners = new Map();
  const calls = [];
  let epoch = 0;
  const health = {
    service: 'orvessa-work', status: 'ok', engine: { alias: 'reference-scripted', state: 'ready' },
    policy: { approvals: 'required' }, mcp: { status: 'unavailable' }, sampling: { temperature: 0.7 },
    presets: [{ id: 'balanced', label: 'Balanced', profile: { temperature: 0.7 } }],
  };
  const record = {
    online: true,
    host: { endpoint: 'http://127.0.0.1:19130/', state_dir: '/home/me/.local/share/Nerith/Orvessa/work' },
    health,
    workspace: {
      roots: [{ label: 'demo', path: '/work/demo', writable: true }],
      tools: [{ name: 'read_file', risk: 'read', description: 'Reads a file.' }],
    },
    sessions: [{ id: TASK, title: 'Fix the parser', lastActiveAt: '2026-12-15T10:00:00Z' }],
    notice: '',
  };
  // A page script run before this one may stand in another task list (a very long one, say) and,
  // through window.__stubTurns, the saved turns of the task it opens.
  if (typeof window.__stubSessions === 'function') record.sessions = window.__stubSessions(record.sessions);
  const answers = {
    local_bootstrap: () => record,
    local_open_session: () => ({
      session: record.sessions[0], turns: typeof window.__stubTurns === 'function' ? window.__stubTurns() : [], epoch: ++epoch, after_seq: 0,
    }),
    local_new_session: (a) => ({ session: { ...record.sessions[0], title: a.title }, turns: [], epoch: ++epoch, after_seq: 0 }),
    local_request: (a) => (a.request.operation === 'subscribe' ? { subscribed: true } : { detached: true }),
    local_send: () => ({ turn_id: '6dba4b95-1cf4-4a4a-8a64-335ef3085573' }),
    local_cancel: () => ({ cancelled: true }),
    local_consent: () => ({ resolved: true }),
  };
  window.__stub = {
    TASK,
    calls,
    epoch: () => epoch,
    // The sequence number of the last task event emitted, for a test to wait until it is drawn.
    lastSeq: 0,
    emit(event, payload) {
      const seq = payload && payload.event && payload.event.seq;
      if (event === 'orvessa://work-event' && typeof seq === 'number') window.__stub.lastSeq = seq;
      for (const fn of listeners.get(event) || []) fn(payload);
    },
  };
  window[window.__sharedNames.bridge_global] = {
    async invoke(command, args) {
      calls.push({ command, args });
      if (!answers[command]) throw `Command ${command} not found.`;
      return JSON.parse(JSON.stringify(answers[command](args || {})));
    },
    async listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return async () => listeners.get(event).delete(fn);
    },
  };
})();
