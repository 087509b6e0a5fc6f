// The workbench: state, command use and the layout of its regions.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { NativeBridge, Unlisten } from './bridge';
import { commandClient, OFFLINE_RECORD } from './client';
import { STATUS, WORK_EVENT, WORK_STREAM, type Decision } from './contract';
import { APPROVAL_GONE, CANCEL_REQUESTED, NO_BRIDGE_NOTICE, NOTHING_CANCELLED, UNTITLED_TASK } from './labels';
import { initialTask, isRunning, reduceTask, type TaskAction, type TaskState } from './reducer';
import {
  blockingReason,
  effectiveSampling,
  errorText,
  moveSessionToFront,
  promptWithRoot,
  titleFromPrompt,
  withDial,
  type Busy,
  type BusyOperation,
  type Dial,
  type InspectorTab,
} from './rules';
import type { BootstrapRecord, EventEnvelope, Preset, StreamEnvelope, TaskSnapshot, WorkspaceRoot, WorkspaceTool } from './types';
import { Composer, HistoryDialog, Inspector, NoticeBar, SettingsDialog, StatusBar, Thread, TopBar, type HostState } from './views';

// The title input takes at most this many characters, and so holds at most this much of a title.
const TITLE_LIMIT = 256;
// A frame that finds this many events not yet drawn means they come faster than frames can show
// them: the next drawing then waits until FLOOD_FRAME_MS after this one. A drawing (style, layout,
// paint and compositing, done in software on many machines) costs about as much for ten events as
// for ten thousand, so during a flood fewer drawings leave the processor to the events themselves
// and to the answers of the page's calls.
const FLOOD_EVENTS = 256;
const FLOOD_FRAME_MS = 100;
// Otherwise, events are drawn at the next frame, but at most once every STREAM_FRAME_MS: a steady
// stream (a response being written) would otherwise be drawn every frame, a few characters at a
// time, and each drawing repaints the scrolled thread, in software on many machines, which kept
// the page's thread and the window's busy. Events after a pause are drawn at the next frame.
const STREAM_FRAME_MS = 50;

const NO_PRESETS: Preset[] = [];
const NO_ROOTS: WorkspaceRoot[] = [];
const NO_TOOLS: WorkspaceTool[] = [];

// A function that keeps its identity across renders and always runs the latest render's body, so
// the memoized views are not drawn again only because a handler was made anew.
function useStable<A extends unknown[], R>(body: (...args: A) => R): (...args: A) => R {
  const latest = useRef(body);
  latest.current = body;
  return useMemo(() => (...args: A) => latest.current(...args), []);
}

export function App({ bridge }: { bridge?: NativeBridge }) {
  const client = useMemo(() => (bridge ? commandClient(bridge) : null), [bridge]);
  const [record, setRecord] = useState<BootstrapRecord>(OFFLINE_RECORD);
  // `task` is what the page draws, and what the user's actions act on (`taskRef`); `applied` holds
  // the task as every event and action so far leave it. Events are applied as they arrive (see the
  // listener below) and drawn at the next frame; an action is applied and drawn at once.
  const [task, setTask] = useState<TaskState>(initialTask);
  const taskRef = useRef(task);
  taskRef.current = task;
  const applied = useRef(task);
  const dispatchNow = useStable((action: TaskAction) => {
    applied.current = reduceTask(applied.current, action);
    setTask(applied.current);
  });
  // Events that arrived before a notice or an opened snapshot apply before it, even while they
  // wait for their frame (see the listener below).
  const applyWaitingEvents = useRef<() => void>(() => undefined);
  const dispatch = (action: TaskAction) => {
    applyWaitingEvents.current();
    dispatchNow(action);
  };
  const [busy, setBusy] = useState<Busy>(new Set(['bootstrap']));
  const busyRef = useRef<Busy>(new Set(['bootstrap']));
  const [prompt, setPrompt] = useState('');
  const [rootPath, setRootPath] = useState('');
  const [presetId, setPresetId] = useState('');
  const [overrides, setOverrides] = useState<Record<string, number>>({});
  const [tab, setTab] = useState<InspectorTab>('files');
  const [inspectorOpen, setInspectorOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [renameTitle, setRenameTitle] = useState('');
  const [needsReconcile, setNeedsReconcile] = useState(false);
  const openSnapshot = useRef<TaskSnapshot | null>(null);
  const openGeneration = useRef(0);
  const mounted = useRef(false);
  const stickToBottom = useRef(true);
  const threadRef = useRef<HTMLElement>(null);
  const promptRef = useRef<HTMLTextAreaElement>(null);

  const setBusyName = (name: BusyOperation, on: boolean) => {
    const next = new Set(busyRef.current);
    if (on) next.add(name);
    else next.delete(name);
    busyRef.current = next;
    setBusy(next);
  };

  // Runs a user operation under its name: never twice at once, failures become the notice.
  const run = useCallback(async (name: BusyOperation, body: () => Promise<void>) => {
    if (busyRef.current.has(name)) return;
    setBusyName(name, true);
    try {
      await body();
    } catch (error) {
      if (mounted.current) dispatch({ type: 'notice', text: errorText(error) });
    } finally {
      if (mounted.current) setBusyName(name, false);
    }
  }, []);

  const applySnapshot = (snapshot: TaskSnapshot) => {
    openSnapshot.current = snapshot;
    dispatch({ type: 'open', snapshot });
    setRenameTitle(String(snapshot.session.title ?? '').slice(0, TITLE_LIMIT));
    setNeedsReconcile(false);
    setRecord((r) => ({ ...r, sessions: moveSessionToFront(r.sessions, snapshot.session) }));
  };

  // Opens a task (or a new one): a newer open wins over an older one that answers late.
  const openTask = async (id: string | null) => {
    if (!client) return;
    const generation = ++openGeneration.current;
    const superseded = () => !mounted.current || generation !== openGeneration.current;
    try {
      const snapshot = id ? await client.openSession(id) : await client.newSession(UNTITLED_TASK);
      if (superseded()) return;
      applySnapshot(snapshot);
      await client.subscribe(snapshot.session.id, snapshot.epoch);
    } catch (error) {
      // The native side turns down the open or subscribe of a replaced selection; that is not a
      // failure of the task now shown.
      if (superseded()) return;
      throw error;
    }
    setHistoryOpen(false);
    promptRef.current?.focus();
  };

  const select = useStable((id: string | null) => run('select', () => openTask(id)));

  // A failed refresh must not leave an older, possibly online, record in place: the host is
  // treated as offline until it answers again. The failure still becomes the task notice.
  const refreshRecord = async () => {
    if (!client) return null;
    let next: BootstrapRecord;
    try {
      next = await client.bootstrap();
    } catch (error) {
      if (mounted.current) setRecord({ ...OFFLINE_RECORD, notice: errorText(error) });
      throw error;
    }
    if (mounted.current) setRecord(next);
    return next;
  };

  // Reopens the open task from a fresh snapshot, unless the user opened another one while the
  // bootstrap call was out: the later choice wins.
  const reconnect = useStable(() =>
    run('bootstrap', async () => {
      const generation = openGeneration.current;
      const next = await refreshRecord();
      const open = taskRef.current.session;
      if (next?.online && open && generation === openGeneration.current) await openTask(open.id);
    }));

  const refreshHistory = useStable(() => run('bootstrap', async () => void (await refreshRecord())));

  // Start: listen to both events, then ask for the bootstrap record.
  useEffect(() => {
    mounted.current = true;
    if (!bridge || !client) {
      setRecord({ ...OFFLINE_RECORD, notice: NO_BRIDGE_NOTICE });
      setBusyName('bootstrap', false);
      return () => {
        mounted.current = false;
      };
    }
    const listeners: Unlisten[] = [];
    let stopped = false;
    // A listen call can answer after unmounting; that listener is stopped at once.
    const keep = (off: Unlisten) => {
      if (stopped) off().catch(() => undefined);
      else listeners.push(off);
      return !stopped;
    };
    // The native side hands over events in slices, calling the listener once per event, and lets
    // the page's microtasks run after each slice. The listener queues each payload; the queue is
    // applied to the task in a microtask, inside the slice that brought it, so applying events
    // takes its share of each slice and none of it waits for a frame. What they changed is drawn
    // at the next frame, once however the events were sliced, and a slow drawing takes in more
    // events at once instead of falling behind. The next frame is the first one STREAM_FRAME_MS
    // after the last drawing, or FLOOD_FRAME_MS during a flood. A hidden window draws no frames:
    // what arrives meanwhile is applied all the same, and drawn once the window is shown again.
    let queued: EventEnvelope[] = [];
    let applying = false;
    // Events applied since the last drawing.
    let undrawn = 0;
    // The drawing now waiting for its frame, if any.
    let scheduled: object | null = null;
    let notBefore = 0;
    const applyQueued = () => {
      applying = false;
      if (queued.length === 0 || !mounted.current) return;
      const envelopes = queued;
      queued = [];
      applied.current = reduceTask(applied.current, { type: 'events', envelopes });
      undrawn += envelopes.length;
    };
    const draw = () => {
      scheduled = null;
      if (undrawn === 0) return;
      notBefore = performance.now() + (undrawn >= FLOOD_EVENTS ? FLOOD_FRAME_MS : STREAM_FRAME_MS);
      undrawn = 0;
      if (mounted.current) setTask(applied.current);
    };
    // The drawing waits for the first frame that starts at `notBefore` or later: each frame before
    // it asks for the next one (the page keeps no timers).
    const scheduleDraw = () => {
      if (scheduled || undrawn === 0) return;
      const mine = (scheduled = {});
      const atFrame = (at: number) => {
        if (scheduled !== mine) return;  // drawn meanwhile (by a stream status or an action)
        if (at < notBefore) requestAnimationFrame(atFrame);
        else draw();
      };
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(atFrame);
      else draw();
    };
    const applyNow = () => {
      applyQueued();
      draw();
    };
    applyWaitingEvents.current = applyNow;
    (async () => {
      try {
        const listeningToEvents = keep(
          await bridge.listen(WORK_EVENT, (payload) => {
            if (!mounted.current) return;
            queued.push(payload as EventEnvelope);
            if (applying) return;
            applying = true;
            queueMicrotask(() => {
              applyQueued();
              scheduleDraw();
            });
          }),
        );
        if (!listeningToEvents) return;
        const listeningToStream = keep(
          await bridge.listen(WORK_STREAM, (payload) => {
            if (!mounted.current) return;
            applyNow();  // events that came before this status apply before it
            dispatchNow({ type: 'stream', envelope: payload as StreamEnvelope });
          }),
        );
        if (!listeningToStream) return;
        const first = await client.bootstrap();
        if (mounted.current) setRecord(first);
      } catch (error) {
        if (mounted.current) setRecord({ ...OFFLINE_RECORD, notice: errorText(error) });
      } finally {
        if (mounted.current) setBusyName('bootstrap', false);
      }
    })();
    return () => {
      mounted.current = false;
      stopped = true;
      queued = [];
      applyWaitingEvents.current = () => undefined;
      openGeneration.current += 1;
      for (const off of listeners) off().catch(() => undefined);
      if (taskRef.current.session) client.detach(taskRef.current.epoch).catch(() => undefined);
    };
  }, [bridge, client]);

  const presets = record.health?.presets ?? NO_PRESETS;
  const roots = record.workspace?.roots ?? NO_ROOTS;
  const lastTurn = task.turns[task.turns.length - 1];
  const reason = blockingReason({ online: record.online, busy, needsReconcile, task, prompt });
  const healthSampling = record.health?.sampling;
  const sampling = useMemo(
    () => effectiveSampling(presets, presetId, healthSampling, overrides),
    [presets, presetId, healthSampling, overrides],
  );

  const send = useStable(() => {
    if (reason || !prompt.trim() || busyRef.current.has('send') || !client) return;
    return run('send', async () => {
      let sessionId = taskRef.current.session?.id;
      if (!sessionId) {
        const generation = ++openGeneration.current;
        const snapshot = await client.newSession(titleFromPrompt(prompt));
        if (!mounted.current || generation !== openGeneration.current) return;
        applySnapshot(snapshot);
        await client.subscribe(snapshot.session.id, snapshot.epoch);
        sessionId = snapshot.session.id;
      }
      const root = roots.find((r) => r.path === rootPath);
      const hasOverrides = Object.keys(overrides).length > 0;
      try {
        await client.send(sessionId, promptWithRoot(prompt, root), presetId || undefined, hasOverrides ? overrides : undefined);
      } catch (error) {
        setNeedsReconcile(true);
        throw error;
      }
      if (!mounted.current) return;
      setPrompt('');
      stickToBottom.current = true;
    });
  });

  const decide = useStable((decision: Decision) => {
    const t = taskRef.current;
    if (!client || !t.session || !t.consent || t.connection !== STATUS.connected) return;
    const { session, epoch, consent } = t;
    return run('consent', async () => {
      const answer = await client.consent(session.id, epoch, consent.id, decision);
      if (answer?.resolved !== true) dispatch({ type: 'notice', text: APPROVAL_GONE });
    });
  });

  const stop = useStable(() => {
    const session = taskRef.current.session;
    if (!client || !session) return;
    return run('cancel', async () => {
      const answer = await client.cancel(session.id);
      dispatch({ type: 'notice', text: answer?.cancelled === true ? CANCEL_REQUESTED : NOTHING_CANCELLED });
    });
  });

  const rename = useStable(() => {
    const session = taskRef.current.session;
    if (!client || !session || !renameTitle.trim()) return;
    return run('rename', async () => {
      await client.rename(session.id, renameTitle);
      await refreshRecord();
      setSettingsOpen(false);
    });
  });

  const choosePreset = useStable((id: string) => {
    setPresetId(id);
    setOverrides({});
  });
  const changeDial = useStable((dial: Dial, input: string) => setOverrides((o) => withDial(o, dial, input)));
  const resetOverrides = useStable(() => setOverrides({}));
  const toggleInspector = useStable(() => setInspectorOpen((o) => !o));
  const closeInspector = useStable(() => setInspectorOpen(false));
  const openHistory = useStable(() => setHistoryOpen(true));
  const closeHistory = useStable(() => setHistoryOpen(false));
  const openSettings = useStable(() => setSettingsOpen(true));
  const closeSettings = useStable(() => setSettingsOpen(false));

  // Stick to the bottom of the thread while the reader is near it. Only the reader's own scrolling
  // decides that: the scroll event of a position the page set itself is not theirs (the content
  // may have grown again before that event comes).
  const placedAt = useRef(-1);
  const onThreadScroll = useStable(() => {
    const el = threadRef.current;
    if (!el || el.scrollTop === placedAt.current) return;
    stickToBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < 120;
  });
  const keepAtBottom = useStable(() => {
    const el = threadRef.current;
    if (!el || !stickToBottom.current) return;
    el.scrollTop = el.scrollHeight;
    placedAt.current = el.scrollTop;
  });
  useLayoutEffect(keepAtBottom, [task.lastSeq, task.epoch, inspectorOpen]);
  // Groups of turns drawn again or put away change the thread's height without a new event.
  useEffect(() => {
    const column = threadRef.current?.firstElementChild;
    if (!column || typeof ResizeObserver === 'undefined') return undefined;
    const sizes = new ResizeObserver(keepAtBottom);
    sizes.observe(column);
    return () => sizes.disconnect();
    // The thread is drawn anew for each task (its measured heights are that task's).
  }, [task.session?.id]);

  const taskBusy = busy.has('select') || busy.has('send');
  const taskControlsDisabled = !record.online || taskBusy;
  const bootstrapping = busy.has('bootstrap');
  const host: HostState = bootstrapping
    ? 'bootstrapping'
    : record.online
      ? record.health?.status === 'ok' ? 'ready' : 'degraded'
      : 'offline';
  const currentId = task.session?.id ?? '';
  const sending = busy.has('send');

  return (
    <div class={`app ${inspectorOpen ? 'with-inspector' : ''}`}>
      <TopBar
        host={host}
        roots={roots}
        rootPath={rootPath}
        rootDisabled={roots.length === 0 || isRunning(lastTurn) || sending}
        onRootPath={setRootPath}
        sessions={record.sessions}
        currentId={currentId}
        taskControlsDisabled={taskControlsDisabled}
        onSelect={select}
        reconnectDisabled={bootstrapping || taskBusy || !bridge}
        bootstrapping={bootstrapping}
        onReconnect={reconnect}
        inspectorOpen={inspectorOpen}
        onToggleInspector={toggleInspector}
        onOpenHistory={openHistory}
        onOpenSettings={openSettings}
      />
      <NoticeBar text={task.notice || record.notice} />
      <div class="body">
        <main class="task-area" aria-label="Task thread and composer">
          <Thread
            key={currentId}
            turns={task.turns}
            title={task.session?.title ?? ''}
            emptyLine={bootstrapping ? 'Connecting to the local host...' : record.online ? 'No turns yet.' : 'Waiting for the local Work host.'}
            endpoint={record.host ? String(record.host.endpoint ?? '') : null}
            pendingToolName={task.pendingTool ? task.pendingTool.name : null}
            consent={task.consent}
            consentDisabled={busy.has('consent') || task.connection !== STATUS.connected}
            onDecide={decide}
            threadRef={threadRef}
            onScroll={onThreadScroll}
          />
          <Composer
            prompt={prompt}
            onPrompt={setPrompt}
            promptRef={promptRef}
            presets={presets}
            presetId={presetId}
            onPreset={choosePreset}
            sending={sending}
            status={reason || (task.session ? `${task.connection} / local` : 'Local task')}
            stopDisabled={!record.online || !task.session || busy.has('cancel')}
            onStop={stop}
            sendDisabled={!!reason || !prompt.trim()}
            onSend={send}
          />
        </main>
        {inspectorOpen && (
          <Inspector
            tab={tab}
            onTab={setTab}
            onClose={closeInspector}
            turns={task.turns}
            roots={roots}
            tools={record.workspace?.tools ?? NO_TOOLS}
            policy={record.health?.policy}
            mcp={record.health?.mcp}
          />
        )}
      </div>
      <StatusBar service={record.health?.service} alias={record.health?.engine?.alias} lastSeq={task.session ? task.lastSeq : null} />
      <HistoryDialog
        open={historyOpen}
        onClose={closeHistory}
        sessions={record.sessions}
        currentId={currentId}
        search={search}
        onSearch={setSearch}
        online={record.online}
        taskControlsDisabled={taskControlsDisabled}
        onSelect={select}
        refreshDisabled={bootstrapping || !bridge}
        onRefresh={refreshHistory}
      />
      <SettingsDialog
        open={settingsOpen}
        onClose={closeSettings}
        online={record.online}
        taskOpen={!!task.session}
        renameTitle={renameTitle}
        onRenameTitle={setRenameTitle}
        renameBusy={busy.has('rename')}
        onRename={rename}
        presets={presets}
        presetId={presetId}
        presetDisabled={sending}
        onPreset={choosePreset}
        sampling={sampling}
        hasOverrides={Object.keys(overrides).length > 0}
        onDial={changeDial}
        onResetOverrides={resetOverrides}
        endpoint={record.host?.endpoint}
        stateDir={record.host?.state_dir}
        service={record.health?.service}
        engine={record.health?.engine}
      />
    </div>
  );
}
