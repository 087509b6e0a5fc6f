// Everything the workbench draws. Each view gets the values it draws and the calls it makes;
// the regions are memoized, so a task event redraws only what it changed.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Ref } from 'preact';
import {
  ArrowUp,
  Check,
  CheckCheck,
  CircleAlert,
  FileDiff,
  FileText,
  FolderOpen,
  History,
  Info,
  PanelRight,
  Plus,
  RefreshCw,
  Settings,
  ShieldCheck,
  Square,
  SquareTerminal,
  WifiOff,
  X,
} from 'lucide-preact';
import iconUrl from '../../icons/icon.ico';
import { IconButton, Modal, OutputBlock, Spinner, ToolCard, ViewMemoryContext, type ViewMemory } from './components';
import { DECISION, type Decision } from './contract';
import { HostText, PARAGRAPH_LIMIT, plainText, shortTitle } from './hosttext';
import { hasPhaseLabel, phaseLabel, UNTITLED_TASK } from './labels';
import { memo } from './memo';
import { outputKey, type Consent } from './reducer';
import { DIALS, filterSessions, isFileResult, isTerminalResult, type Dial, type InspectorTab } from './rules';
import type { Preset, SessionSummary, ToolCall, Turn, WorkspaceRoot, WorkspaceTool } from './types';

const UNAVAILABLE = { status: 'unavailable' };
const json = (value: unknown) => JSON.stringify(value ?? UNAVAILABLE, null, 2);

// A host value that may be missing or not text: shown when it is a non-empty string.
const hostString = (value: unknown): string => (typeof value === 'string' ? value : '');

// ---- top bar -------------------------------------------------------------------------------

export type HostState = 'bootstrapping' | 'ready' | 'degraded' | 'offline';

function HostStatus({ state }: { state: HostState }) {
  if (state === 'bootstrapping') {
    return (
      <span class="host-status muted" role="status">
        <Spinner />
        <span class="host-text">Connecting</span>
      </span>
    );
  }
  if (state === 'offline') {
    return (
      <span class="host-status muted" role="status">
        <WifiOff size={16} aria-hidden="true" />
        <span class="host-text">Local host offline</span>
      </span>
    );
  }
  const ok = state === 'ready';
  return (
    <span class={`host-status ${ok ? 'good' : 'warn'}`} role="status">
      <span class="dot" aria-hidden="true" />
      <span class="host-text">{ok ? 'Local host ready' : 'Local host degraded'}</span>
    </span>
  );
}

function PresetSelect(props: { id: string; presets: Preset[]; presetId: string; disabled: boolean; onChoose: (id: string) => void }) {
  return (
    <select id={props.id} aria-label="Sampling preset" value={props.presetId} disabled={props.disabled}
      onChange={(e) => props.onChoose((e.target as HTMLSelectElement).value)}>
      <option value="">Host defaults</option>
      {props.presets.map((p) => (
        <option key={p.id} value={p.id}>{plainText(String(p.label ?? ''))}</option>
      ))}
    </select>
  );
}

export interface TopBarProps {
  host: HostState;
  roots: WorkspaceRoot[];
  rootPath: string;
  rootDisabled: boolean;
  onRootPath: (path: string) => void;
  sessions: SessionSummary[];
  currentId: string;
  taskControlsDisabled: boolean;
  onSelect: (id: string | null) => void;
  reconnectDisabled: boolean;
  bootstrapping: boolean;
  onReconnect: () => void;
  inspectorOpen: boolean;
  onToggleInspector: () => void;
  onOpenHistory: () => void;
  onOpenSettings: () => void;
}

// The task selector holds the opened task and the first of the list only: a host may keep a
// hundred thousand tasks, and a native select draws every option it has. The rest of the list is
// reached through the task history dialog's search.
export const SELECTOR_TASKS = 200;

function selectorSessions(sessions: SessionSummary[], currentId: string): SessionSummary[] {
  if (sessions.length <= SELECTOR_TASKS) return sessions;
  const first = sessions.slice(0, SELECTOR_TASKS);
  if (!currentId || first.some((s) => s.id === currentId)) return first;
  const current = sessions.find((s) => s.id === currentId);
  return current ? [...first, current] : first;
}

export const TopBar = memo(function TopBar(p: TopBarProps) {
  const options = useMemo(() => selectorSessions(p.sessions, p.currentId), [p.sessions, p.currentId]);
  return (
    <header class="top-bar">
      <h1 class="brand">
        <img src={iconUrl} width={25} height={25} alt="" />
        <span>Orvessa</span>
      </h1>
      <IconButton name="Task history" onClick={p.onOpenHistory}>
        <History size={18} aria-hidden="true" />
      </IconButton>
      <div class="selectors">
        <label class="select-with-icon">
          <FolderOpen size={16} aria-hidden="true" />
          <select aria-label="Task workspace focus" value={p.rootPath} disabled={p.rootDisabled}
            onChange={(e) => p.onRootPath((e.target as HTMLSelectElement).value)}>
            <option value="">All configured roots</option>
            {p.roots.map((r) => (
              <option key={r.path} value={r.path}>
                {r.writable ? plainText(String(r.label)) : `${plainText(String(r.label))} (read only)`}
              </option>
            ))}
          </select>
        </label>
        <select aria-label="Current task" value={p.currentId} disabled={p.taskControlsDisabled}
          onChange={(e) => {
            const id = (e.target as HTMLSelectElement).value;
            p.onSelect(id || null);
          }}>
          <option value="">New task</option>
          {options.map((s) => {
            // The whole title is the option's tooltip; its label ends at a word, with an ellipsis.
            const title = s.title ? plainText(String(s.title)) : UNTITLED_TASK;
            return <option key={s.id} value={s.id} title={title}>{shortTitle(title)}</option>;
          })}
        </select>
      </div>
      <IconButton name="New task" disabled={p.taskControlsDisabled} onClick={() => p.onSelect(null)}>
        <Plus size={18} aria-hidden="true" />
      </IconButton>
      <div class="top-spacer" />
      <HostStatus state={p.host} />
      <IconButton name="Reconnect and reload task" onClick={p.onReconnect} disabled={p.reconnectDisabled}>
        <RefreshCw size={18} class={p.bootstrapping ? 'spin' : ''} aria-hidden="true" />
      </IconButton>
      <IconButton name={p.inspectorOpen ? 'Close inspector' : 'Open inspector'} expanded={p.inspectorOpen}
        onClick={p.onToggleInspector}>
        <PanelRight size={18} aria-hidden="true" />
      </IconButton>
      <IconButton name="Task settings" onClick={p.onOpenSettings}>
        <Settings size={18} aria-hidden="true" />
      </IconButton>
    </header>
  );
});

// The notice is often a host's or the native side's message, so it is drawn as host text.
export const NoticeBar = memo(function NoticeBar({ text }: { text: string }) {
  return (
    <div class="notice-region" role="status">
      {text && (
        <div class="notice-bar">
          <CircleAlert size={16} aria-hidden="true" />
          <span><HostText text={text} limit={PARAGRAPH_LIMIT} /></span>
        </div>
      )}
    </div>
  );
});

// ---- thread --------------------------------------------------------------------------------

// Turns (and groups of turns) out of view are skipped by the layout at the height they had when
// last laid out (see the stylesheet). A new one has no such height yet, and a placeholder would
// put the end of the thread in the wrong place, so it is marked fresh, laid out in full, until it
// has been through one frame: the frame's resize observations are where its height is taken.
let freshTurns: ResizeObserver | null = null;

function keepFresh(el: HTMLElement): () => void {
  if (typeof ResizeObserver === 'undefined') return () => undefined;
  freshTurns ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      entry.target.removeAttribute('data-fresh');
      freshTurns!.unobserve(entry.target);
    }
  });
  const observer = freshTurns;
  el.setAttribute('data-fresh', '');
  observer.observe(el);
  return () => observer.unobserve(el);
}

// Marks `box` fresh. When it stood wholly above the thread's view at the height `was` (when
// known), the view is then moved by the difference its height makes, so what the reader looks at
// stays where it was; only such a box is read again once fresh. Returns what ends the marking.
function freshKeepingView(box: HTMLElement, was: number | undefined): () => void {
  const thread = box.closest('.thread');
  const above = was !== undefined && thread !== null && box.offsetTop + was <= thread.scrollTop;
  const unfresh = keepFresh(box);
  if (above) {
    const now = box.offsetHeight;
    if (now !== was) thread.scrollTop += now - was;
  }
  return unfresh;
}

// Drawn again with changed content, a turn or group is laid out in full again until its new
// height is taken, even out of view, where the layout would go on using the height it had: that
// height would be wrong from then on, and put right only once the reader comes near it, moving
// what they read when it stands above. (The last of its kind is always laid out.)
function useFreshWhenDrawnAgain(el: { current: HTMLElement | null }) {
  const drawn = useRef(false);
  useLayoutEffect(() => {
    const box = el.current;
    // (Reading its height lays out what this drawing changed, which the thread's own reading of
    // its height would do a moment later anyway.)
    if (drawn.current && box && box.nextElementSibling?.tagName === box.tagName) freshKeepingView(box, box.offsetHeight);
    drawn.current = true;
  });
}

// Drawn again only when its turn record changed: earlier turns keep theirs.
const TurnView = memo(function TurnView({ turn }: { turn: Turn }) {
  const article = useRef<HTMLElement>(null);
  useLayoutEffect(() => (article.current ? keepFresh(article.current) : undefined), []);
  useFreshWhenDrawnAgain(article);
  const phase = phaseLabel(turn.phase);
  const usage = turn.usage;
  const calls = Array.isArray(turn.toolCalls) ? turn.toolCalls : [];
  return (
    <article class="turn" ref={article}>
      <h2 class="turn-heading">Task</h2>
      <OutputBlock name="Submitted task" text={turn.prompt ?? ''} className="prompt" memoryKey={`${turn.id}:prompt`} />
      <div class="turn-line">
        <span class="good strong">Orvessa</span>
        <span class={`phase ${phase.tone}`}>{hasPhaseLabel(turn.phase) ? phase.label : <HostText text={String(phase.label)} />}</span>
      </div>
      {calls.map((c) => (
        <ToolCard key={c.id} call={c} memoryKey={`${turn.id}:tool:${c.id}`} />
      ))}
      {turn.output && <OutputBlock key={outputKey(turn)} grows name="Orvessa response" text={turn.output} className="response"
        memoryKey={`${turn.id}:output:${outputKey(turn)}`} />}
      {turn.error && (
        <p class="error-text" role="alert"><HostText text={String(turn.error)} limit={PARAGRAPH_LIMIT} /></p>
      )}
      {usage && (typeof usage.totalTokens === 'number' || typeof usage.elapsedS === 'number') && (
        <p class="usage muted">
          {typeof usage.totalTokens === 'number' && <span>{`${usage.totalTokens.toLocaleString()} tokens`}</span>}
          {typeof usage.elapsedS === 'number' && <span>{`${usage.elapsedS.toFixed(1)}s`}</span>}
        </p>
      )}
    </article>
  );
});

// Turns in fixed groups: a group none of whose turns changed is not drawn again, so a delivery
// that changes the last turn looks at a few groups instead of every turn of a long task. Each
// group is also a box of its own that the layout skips while it is out of view (see the
// stylesheet), so the browser's style and layout work for a delivery looks at the groups, not at
// every turn.
export const GROUP_SIZE = 32;

// Only the groups near the view are in the document: one far from it (more than a screen and a
// half away) is replaced by an empty box of the height it had when last drawn, and drawn again
// when the reader comes near. So a task of any length holds a few groups' worth of elements, while
// its turns' data all stay in the page. The last two groups, where events arrive, are always
// drawn, and so is a group that holds the keyboard focus or the selection, or that was never
// measured (its height is not known yet).
const NEAR_MARGIN = '150% 0px 150% 0px';

interface Window {
  heights: Map<number, number>;  // group start -> the height it last had when drawn
  near: Set<number>;             // groups drawn: within the margin of the view, or held
  held: Set<number>;             // groups out of the margin kept drawn for the focus or the selection
}

function holdsFocusOrSelection(el: Element): boolean {
  if (el.contains(document.activeElement)) return true;
  const selection = typeof document.getSelection === 'function' ? document.getSelection() : null;
  return !!selection && selection.rangeCount > 0 && !selection.isCollapsed && selection.getRangeAt(0).intersectsNode(el);
}

// Watches every group's box (drawn or not) against the thread's view and its margin; calls
// `changed` when the set of near groups changed. A group kept only for the focus or the selection
// is let go once neither is in it any more (looked at once a frame while they change).
function useGroupWindow(thread: Ref<HTMLElement>, changed: () => void) {
  const state = useRef<Window>({ heights: new Map(), near: new Set(), held: new Set() });
  const observer = useRef<IntersectionObserver | null>(null);
  const root = (thread as { current?: HTMLElement | null }).current ?? null;
  if (observer.current === null && root !== null && typeof IntersectionObserver !== 'undefined') {
    observer.current = new IntersectionObserver((entries) => {
      const { near, held } = state.current;
      let moved = false;
      for (const entry of entries) {
        const at = Number((entry.target as HTMLElement).dataset.group);
        if (entry.isIntersecting) {
          if (!near.has(at)) moved = true;
          near.add(at);
          held.delete(at);
        } else if (near.has(at)) {
          if (holdsFocusOrSelection(entry.target)) {
            held.add(at);
          } else {
            near.delete(at);
            moved = true;
          }
        }
      }
      if (moved) changed();
    }, { root, rootMargin: NEAR_MARGIN });
  }
  useEffect(() => {
    if (root === null) return undefined;
    let pending = false;
    const release = () => {
      pending = false;
      const { near, held } = state.current;
      let moved = false;
      for (const at of held) {
        const box = root.querySelector(`[data-group="${at}"]`);
        if (box && holdsFocusOrSelection(box)) continue;
        held.delete(at);
        near.delete(at);
        moved = true;
      }
      if (moved) changed();
    };
    const look = () => {
      if (pending || state.current.held.size === 0) return;
      pending = true;
      requestAnimationFrame(release);
    };
    const events = ['selectionchange', 'focusin', 'focusout'];
    for (const name of events) document.addEventListener(name, look);
    return () => {
      for (const name of events) document.removeEventListener(name, look);
    };
  }, [root]);
  useEffect(() => () => observer.current?.disconnect(), []);
  return { state: state.current, observer: observer.current };
}

interface GroupProps {
  turns: Turn[];
  from: number;
  to: number;
  window: Window;
  observer: IntersectionObserver | null;
}

function sameGroup(a: GroupProps, b: GroupProps): boolean {
  if (a.from !== b.from || a.to !== b.to || a.observer !== b.observer) return false;
  for (let i = a.from; i < a.to; i++) if (a.turns[i] !== b.turns[i]) return false;
  return true;
}

// Keeps a group's box under watch, and its height known while it is drawn.
function useWatchedGroup(el: { current: HTMLDivElement | null }, observer: IntersectionObserver | null) {
  useLayoutEffect(() => {
    const box = el.current;
    if (!box || !observer) return undefined;
    observer.observe(box);
    return () => observer.unobserve(box);
  }, [observer]);
}

let groupSizes: ResizeObserver | null = null;
const measuredBy = new WeakMap<Element, (height: number) => void>();

const TurnGroup = memo(function TurnGroup({ turns, from, to, window, observer }: GroupProps) {
  const group = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = group.current;
    if (!box) return undefined;
    // Drawn where an empty box stood: if it stands above the view and its height differs (the
    // window was resized meanwhile), the view is moved by the difference. Marked fresh before it
    // is measured: a group skipped by the layout would measure as its intrinsic size.
    const unfresh = freshKeepingView(box, window.heights.get(from));
    window.heights.set(from, box.offsetHeight);
    if (typeof ResizeObserver !== 'undefined') {
      groupSizes ??= new ResizeObserver((entries) => {
        for (const entry of entries) measuredBy.get(entry.target)?.(entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight);
      });
      measuredBy.set(box, (height) => window.heights.set(from, height));
      groupSizes.observe(box);
    }
    return () => {
      unfresh();
      groupSizes?.unobserve(box);
    };
  }, []);
  useWatchedGroup(group, observer);
  useFreshWhenDrawnAgain(group);
  const views = [];
  for (let i = from; i < to; i++) views.push(<TurnView key={turns[i].id} turn={turns[i]} />);
  return (
    <div class="turn-group" ref={group} data-group={from}>
      {views}
    </div>
  );
}, sameGroup);

function GroupPlaceholder({ from, window, observer }: { from: number; window: Window; observer: IntersectionObserver | null }) {
  const box = useRef<HTMLDivElement>(null);
  useWatchedGroup(box, observer);
  return <div class="turn-placeholder" ref={box} data-group={from} aria-hidden="true" style={{ height: `${window.heights.get(from)}px` }} />;
}

function turnGroups(turns: Turn[], window: Window, observer: IntersectionObserver | null) {
  const groups = [];
  const lastTwo = Math.max(0, (Math.ceil(turns.length / GROUP_SIZE) - 2) * GROUP_SIZE);
  for (let at = 0; at < turns.length; at += GROUP_SIZE) {
    const drawn = observer === null || at >= lastTwo || window.near.has(at) || !window.heights.has(at);
    groups.push(drawn
      ? <TurnGroup key={at} turns={turns} from={at} to={Math.min(turns.length, at + GROUP_SIZE)} window={window} observer={observer} />
      : <GroupPlaceholder key={at} from={at} window={window} observer={observer} />);
  }
  return groups;
}

function ApprovalPanel({ consent, disabled, onDecide }: { consent: Consent; disabled: boolean; onDecide: (d: Decision) => void }) {
  return (
    <section class="approval" aria-labelledby="approval-heading">
      <div class="approval-head">
        <ShieldCheck size={18} aria-hidden="true" />
        <h3 id="approval-heading">Approval required</h3>
        <span class="risk"><HostText text={consent.risk} /></span>
      </div>
      <p><strong><HostText text={consent.tool} /></strong></p>
      <p><HostText text={consent.summary} limit={PARAGRAPH_LIMIT} /></p>
      <OutputBlock name="Exact action awaiting approval" text={consent.detail} />
      <div class="approval-buttons">
        <button type="button" disabled={disabled} onClick={() => onDecide(DECISION.deny)}>
          <X size={16} aria-hidden="true" /> Deny
        </button>
        <button type="button" disabled={disabled} title={`Allow ${plainText(consent.tool)} for this session`}
          onClick={() => onDecide(DECISION.allow_session)}>
          <CheckCheck size={16} aria-hidden="true" /> Allow tool for session
        </button>
        <button type="button" class="primary" disabled={disabled} onClick={() => onDecide(DECISION.allow)}>
          <Check size={16} aria-hidden="true" /> Allow once
        </button>
      </div>
    </section>
  );
}

export interface ThreadProps {
  turns: Turn[];
  title: string;
  emptyLine: string;
  endpoint: string | null;
  pendingToolName: string | null;
  consent: Consent | null;
  consentDisabled: boolean;
  onDecide: (d: Decision) => void;
  threadRef: Ref<HTMLElement>;
  onScroll: () => void;
}

export const Thread = memo(function Thread(p: ThreadProps) {
  const [, redraw] = useState(0);
  // What the reader expanded and opened in this task's turns, kept while their groups are away.
  const [memory] = useState<ViewMemory>(() => new Map());
  const { state, observer } = useGroupWindow(p.threadRef, () => redraw((n) => n + 1));
  // The thread's element exists only after the first drawing: then the window can watch it.
  useLayoutEffect(() => {
    if (observer === null && (p.threadRef as { current?: HTMLElement | null }).current) redraw((n) => n + 1);
  }, [observer]);
  return (
    <section class="thread" tabIndex={0} aria-label="Task history and results" ref={p.threadRef} onScroll={p.onScroll}>
      <ViewMemoryContext.Provider value={memory}>
        <div class="column">
          {p.turns.length === 0 && (
            <div class="empty">
              <h2>{p.title ? <HostText text={p.title} /> : 'New task'}</h2>
              <p class="muted">{p.emptyLine}</p>
              {p.endpoint !== null && (
                <p class="muted endpoint">Work host <code><HostText text={p.endpoint} /></code></p>
              )}
            </div>
          )}
          {turnGroups(p.turns, state, observer)}
          {p.pendingToolName !== null && (
            <p class="pending-tool muted" role="status">
              <Spinner /> <HostText text={p.pendingToolName} />
            </p>
          )}
          {p.consent && <ApprovalPanel consent={p.consent} disabled={p.consentDisabled} onDecide={p.onDecide} />}
        </div>
      </ViewMemoryContext.Provider>
    </section>
  );
});

// ---- composer ------------------------------------------------------------------------------

export interface ComposerProps {
  prompt: string;
  onPrompt: (text: string) => void;
  promptRef: Ref<HTMLTextAreaElement>;
  presets: Preset[];
  presetId: string;
  onPreset: (id: string) => void;
  sending: boolean;
  status: string;
  stopDisabled: boolean;
  onStop: () => void;
  sendDisabled: boolean;
  onSend: () => void;
}

export const Composer = memo(function Composer(p: ComposerProps) {
  return (
    <form class="composer" onSubmit={(e) => {
      e.preventDefault();
      p.onSend();
    }}>
      <div class="column">
        <textarea ref={p.promptRef} rows={3} aria-label="Task prompt" placeholder="Describe a coding task..."
          value={p.prompt} onInput={(e) => p.onPrompt((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.isComposing) {
              e.preventDefault();
              p.onSend();
            }
          }} />
        <div class="composer-row">
          <label class="sr-only" for="composer-preset">Sampling preset</label>
          <PresetSelect id="composer-preset" presets={p.presets} presetId={p.presetId} disabled={p.sending} onChoose={p.onPreset} />
          <span class="composer-status muted">{p.status}</span>
          <IconButton name="Stop current task" className="stop" onClick={p.onStop} disabled={p.stopDisabled}>
            <Square size={16} aria-hidden="true" />
          </IconButton>
          <IconButton type="submit" name="Send task" title="Send task (Ctrl+Enter)" className="send" disabled={p.sendDisabled}>
            {p.sending ? <Spinner size={18} /> : <ArrowUp size={18} aria-hidden="true" />}
          </IconButton>
        </div>
      </div>
    </form>
  );
});

// ---- inspector -----------------------------------------------------------------------------

const TABS: { id: InspectorTab; label: string; icon: typeof FileDiff }[] = [
  { id: 'files', label: 'Files / Changes', icon: FileDiff },
  { id: 'terminal', label: 'Terminal', icon: SquareTerminal },
  { id: 'artifacts', label: 'Artifacts', icon: FileText },
  { id: 'context', label: 'Context', icon: Info },
];

// Each turn's tool results sorted into the two tabs once per list of results: a turn's list
// keeps its identity until a result of that turn arrives.
const EMPTY_CALLS: ToolCall[] = [];
const sortedCalls = new WeakMap<ToolCall[], { files: ToolCall[]; terminal: ToolCall[] }>();

function sortCalls(calls: unknown) {
  if (!Array.isArray(calls) || calls.length === 0) return { files: EMPTY_CALLS, terminal: EMPTY_CALLS };
  let sorted = sortedCalls.get(calls);
  if (!sorted) sortedCalls.set(calls, (sorted = { files: calls.filter(isFileResult), terminal: calls.filter(isTerminalResult) }));
  return sorted;
}

const ToolCards = memo(function ToolCards({ calls }: { calls: ToolCall[] }) {
  return <>{calls.map((c) => <ToolCard key={c.id} call={c} />)}</>;
});

function ContextTab({ roots, tools, policy, mcp }: { roots: WorkspaceRoot[]; tools: WorkspaceTool[]; policy: unknown; mcp: unknown }) {
  return (
    <div class="context">
      <h3>Workspace</h3>
      {roots.length > 0 ? (
        <ul class="roots">
          {roots.map((r) => (
            <li key={r.path}>
              <span><HostText text={String(r.label)} /></span> <code><HostText text={String(r.path)} /></code>{' '}
              <span class="muted">{r.writable ? 'Writable' : 'Read only'}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">Workspace roots unavailable.</p>
      )}
      <h3>Host Policy</h3>
      <OutputBlock name="Host policy" text={json(policy)} />
      <h3>Tools</h3>
      {tools.map((t) => (
        <details key={t.name} class="tool-entry">
          <summary>
            <strong><HostText text={String(t.name)} /></strong> <span class="muted"><HostText text={String(t.risk)} /></span>
          </summary>
          <p><HostText text={String(t.description)} limit={PARAGRAPH_LIMIT} /></p>
        </details>
      ))}
      <h3>MCP</h3>
      <OutputBlock name="MCP availability" text={json(mcp)} />
      <p class="muted">Federated context details are not exposed by this host API.</p>
    </div>
  );
}

export interface InspectorProps {
  tab: InspectorTab;
  onTab: (tab: InspectorTab) => void;
  onClose: () => void;
  turns: Turn[];
  roots: WorkspaceRoot[];
  tools: WorkspaceTool[];
  policy: unknown;
  mcp: unknown;
}

export const Inspector = memo(function Inspector(p: InspectorProps) {
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent, index: number) => {
    let next = -1;
    if (e.key === 'ArrowRight') next = (index + 1) % TABS.length;
    else if (e.key === 'ArrowLeft') next = (index + TABS.length - 1) % TABS.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = TABS.length - 1;
    if (next < 0) return;
    e.preventDefault();
    p.onTab(TABS[next].id);
    tabRefs.current[next]?.focus();
  };
  const kind = p.tab === 'files' ? 'files' : 'terminal';
  const lists = p.tab === 'files' || p.tab === 'terminal' ? p.turns.map((t) => sortCalls(t.toolCalls)[kind]) : [];
  const found = lists.some((l) => l.length > 0);
  const cards = lists.map((calls, i) => <ToolCards key={i} calls={calls} />);
  return (
    <aside class="inspector" aria-label="Task inspector">
      <div class="inspector-head">
        <h2>Inspector</h2>
        <IconButton name="Close inspector" onClick={p.onClose}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <div class="tabs" role="tablist" aria-label="Inspector views">
        {TABS.map((t, i) => {
          const Icon = t.icon;
          const selected = p.tab === t.id;
          // Only the selected tab's panel exists, so only that tab points at one.
          return (
            <button key={t.id} type="button" role="tab" id={`tab-${t.id}`} aria-controls={selected ? `panel-${t.id}` : undefined}
              aria-selected={selected} tabIndex={selected ? 0 : -1}
              ref={(el) => {
                tabRefs.current[i] = el;
              }}
              onClick={() => p.onTab(t.id)} onKeyDown={(e) => onKey(e as unknown as KeyboardEvent, i)}>
              <Icon size={18} aria-hidden="true" />
              <span>{t.label}</span>
            </button>
          );
        })}
      </div>
      <div class="tab-panel" role="tabpanel" id={`panel-${p.tab}`} aria-labelledby={`tab-${p.tab}`} tabIndex={0}>
        {p.tab === 'files' && (
          <>
            {found ? cards : <p class="muted">No file results in this task.</p>}
            <p class="muted">Direct file browsing and undo endpoints are unavailable.</p>
          </>
        )}
        {p.tab === 'terminal' && (
          <>
            {found ? cards : <p class="muted">No command results in this task.</p>}
            <p class="muted">Interactive terminal endpoint unavailable.</p>
          </>
        )}
        {p.tab === 'artifacts' && (
          <p class="muted">
            Artifact listing and export endpoints are unavailable. File paths and patches are retained in Files / Changes.
          </p>
        )}
        {p.tab === 'context' && <ContextTab roots={p.roots} tools={p.tools} policy={p.policy} mcp={p.mcp} />}
      </div>
    </aside>
  );
});

// ---- status bar ----------------------------------------------------------------------------

export const StatusBar = memo(function StatusBar({ service, alias, lastSeq }: { service: unknown; alias: unknown; lastSeq: number | null }) {
  const serviceName = hostString(service);
  return (
    <footer class="status-bar">
      <span>{serviceName ? <HostText text={serviceName} /> : 'orvessa-work'}</span>
      <span>{typeof alias === 'string' ? <HostText text={alias} /> : 'Engine unavailable'}</span>
      <span class="status-right">{lastSeq !== null ? `Event ${lastSeq}` : 'No task selected'}</span>
    </footer>
  );
});

// ---- dialogs -------------------------------------------------------------------------------

export interface HistoryDialogProps {
  open: boolean;
  onClose: () => void;
  sessions: SessionSummary[];
  currentId: string;
  search: string;
  onSearch: (text: string) => void;
  online: boolean;
  taskControlsDisabled: boolean;
  onSelect: (id: string | null) => void;
  refreshDisabled: boolean;
  onRefresh: () => void;
}

// The task list is drawn in a window: only the rows in view and a few around them exist, each
// at its place in a list as tall as all of them, so a list of a hundred thousand tasks costs what
// a page of it does. Rows have one fixed height (the stylesheet keeps to it).
export const HISTORY_ROW = 52;
const OVERSCAN = 6;
// Before the list could be measured (or where nothing is laid out), a window this tall.
const UNMEASURED_HEIGHT = 800;

function HistoryRows(p: { list: SessionSummary[]; currentId: string; disabled: boolean; onSelect: (id: string) => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    const next = { top: el.scrollTop, height: el.clientHeight };
    setView((v) => (v.top === next.top && v.height === next.height ? v : next));
  };
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // A new search starts at the top of its results.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && el.scrollTop !== 0) el.scrollTop = 0;
    measure();
  }, [p.list]);

  const height = view.height || UNMEASURED_HEIGHT;
  const first = Math.max(0, Math.floor(view.top / HISTORY_ROW) - OVERSCAN);
  const end = Math.min(p.list.length, Math.ceil((view.top + height) / HISTORY_ROW) + OVERSCAN);
  const rows = [];
  for (let i = first; i < end; i++) {
    const s = p.list[i];
    rows.push(
      <li key={s.id} style={{ top: `${i * HISTORY_ROW}px` }} aria-setsize={p.list.length} aria-posinset={i + 1}>
        <button type="button" disabled={p.disabled} aria-current={s.id === p.currentId ? 'true' : undefined}
          onClick={() => p.onSelect(s.id)}>
          <span>{s.title ? <HostText text={String(s.title)} /> : UNTITLED_TASK}</span>
          <small><HostText text={String(s.lastActiveAt ?? '')} /></small>
        </button>
      </li>,
    );
  }
  return (
    <div class="history-scroll" ref={scroller} onScroll={measure}>
      <ul class="history-list" style={{ height: `${p.list.length * HISTORY_ROW}px` }}>
        {rows}
      </ul>
    </div>
  );
}

const NO_SESSIONS: SessionSummary[] = [];

export const HistoryDialog = memo(function HistoryDialog(p: HistoryDialogProps) {
  // Searched only while the dialog is open, and again only when the list or the search changed.
  const list = useMemo(() => (p.open ? filterSessions(p.sessions, p.search) : NO_SESSIONS), [p.open, p.sessions, p.search]);
  const disabled = p.taskControlsDisabled;
  return (
    <Modal open={p.open} onClose={p.onClose} labelledBy="history-heading" className="history">
      <div class="dialog-head">
        <h2 id="history-heading">Tasks</h2>
        <IconButton name="Close task history" onClick={p.onClose}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <div class="history-search">
        <input type="search" aria-label="Search task history" placeholder="Find a task" value={p.search}
          onInput={(e) => p.onSearch((e.target as HTMLInputElement).value)} />
        <IconButton name="Create new task" disabled={disabled} onClick={() => p.onSelect(null)}>
          <Plus size={18} aria-hidden="true" />
        </IconButton>
      </div>
      {list.length > 0 ? (
        <HistoryRows list={list} currentId={p.currentId} disabled={disabled} onSelect={p.onSelect} />
      ) : (
        <p class="muted">{p.online ? 'No saved tasks.' : 'Task history unavailable while offline.'}</p>
      )}
      <button type="button" class="refresh-history" disabled={p.refreshDisabled} onClick={p.onRefresh}>
        <RefreshCw size={16} aria-hidden="true" /> Refresh history
      </button>
    </Modal>
  );
});

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  online: boolean;
  taskOpen: boolean;
  renameTitle: string;
  onRenameTitle: (title: string) => void;
  renameBusy: boolean;
  onRename: () => void;
  presets: Preset[];
  presetId: string;
  presetDisabled: boolean;
  onPreset: (id: string) => void;
  sampling: Record<string, unknown>;
  hasOverrides: boolean;
  onDial: (dial: Dial, input: string) => void;
  onResetOverrides: () => void;
  endpoint: unknown;
  stateDir: unknown;
  service: unknown;
  engine: unknown;
}

function HostOr({ value, fallback }: { value: unknown; fallback: string }) {
  const text = value == null ? '' : String(value);
  return text ? <HostText text={text} /> : <>{fallback}</>;
}

export const SettingsDialog = memo(function SettingsDialog(p: SettingsDialogProps) {
  const offline = !p.online;
  return (
    <Modal open={p.open} onClose={p.onClose} labelledBy="settings-heading" className="settings">
      <div class="dialog-head">
        <h2 id="settings-heading">Task settings</h2>
        <IconButton name="Close settings" onClick={p.onClose}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </div>
      {p.taskOpen && (
        <form class="rename" onSubmit={(e) => {
          e.preventDefault();
          p.onRename();
        }}>
          <label for="rename-title">Task title</label>
          <div class="rename-row">
            <input id="rename-title" type="text" maxLength={256} value={p.renameTitle}
              onInput={(e) => p.onRenameTitle((e.target as HTMLInputElement).value)} />
            <button type="submit" disabled={!p.renameTitle.trim() || p.renameBusy || offline}>Rename</button>
          </div>
        </form>
      )}
      <section>
        <h3>Sampling</h3>
        <label for="settings-preset">Preset</label>
        <PresetSelect id="settings-preset" presets={p.presets} presetId={p.presetId} disabled={p.presetDisabled} onChoose={p.onPreset} />
        <div class="dials">
          {DIALS.map((d) => {
            const value = p.sampling[d.key];
            return (
              <label key={d.key} class="dial">
                <span>{d.label}</span>
                <input type="number" min={d.min} max={d.max} step={d.step} disabled={offline}
                  value={typeof value === 'number' ? String(value) : ''}
                  onChange={(e) => p.onDial(d, (e.target as HTMLInputElement).value)} />
              </label>
            );
          })}
        </div>
        <button type="button" disabled={!p.hasOverrides} onClick={p.onResetOverrides}>
          <RefreshCw size={16} aria-hidden="true" /> Reset overrides
        </button>
        <details>
          <summary>Effective request settings</summary>
          <OutputBlock name="Effective sampling settings" text={JSON.stringify(p.sampling, null, 2)} />
        </details>
      </section>
      <section>
        <h3>Local Connection</h3>
        <dl>
          <dt>Endpoint</dt>
          <dd><HostOr value={p.endpoint} fallback="Unavailable" /></dd>
          <dt>State directory</dt>
          <dd><HostOr value={p.stateDir} fallback="Unavailable" /></dd>
          <dt>Service</dt>
          <dd><HostOr value={hostString(p.service)} fallback="Unavailable" /></dd>
        </dl>
      </section>
      <details>
        <summary>Engine status</summary>
        <OutputBlock name="Reported engine status" text={json(p.engine)} />
      </details>
      <p class="muted closing-note">
        Host launch, model lifecycle, phone pairing, and package updates are not controlled by this client.
      </p>
    </Modal>
  );
});
