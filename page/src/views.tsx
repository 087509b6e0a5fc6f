// Everything the workbench draws. Views only read the model and call its operations.
import { useRef } from 'preact/hooks';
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
import { IconButton, Modal, OutputBlock, Spinner, ToolCard } from './components';
import type { InspectorTab, Model } from './model';
import { DIALS, isFileResult, isTerminalResult, phaseLabel } from './state';
import type { ToolCall, Turn } from './types';

type P = { m: Model };

const UNAVAILABLE = { status: 'unavailable' };
const json = (value: unknown) => JSON.stringify(value ?? UNAVAILABLE, null, 2);

// ---- top bar -------------------------------------------------------------------------------

function HostStatus({ m }: P) {
  if (m.busy.has('bootstrap')) {
    return (
      <span class="host-status muted" role="status">
        <Spinner />
        <span class="host-text">Connecting</span>
      </span>
    );
  }
  if (m.record.online) {
    const ok = m.record.health?.status === 'ok';
    return (
      <span class={`host-status ${ok ? 'good' : 'warn'}`} role="status">
        <span class="dot" aria-hidden="true" />
        <span class="host-text">{ok ? 'Local host ready' : 'Local host degraded'}</span>
      </span>
    );
  }
  return (
    <span class="host-status muted" role="status">
      <WifiOff size={16} aria-hidden="true" />
      <span class="host-text">Local host offline</span>
    </span>
  );
}

function PresetSelect({ m, id }: P & { id: string }) {
  return (
    <select id={id} aria-label="Sampling preset" value={m.presetId} disabled={m.busy.has('send')}
      onChange={(e) => m.choosePreset((e.target as HTMLSelectElement).value)}>
      <option value="">Host defaults</option>
      {m.presets.map((p) => (
        <option key={p.id} value={p.id}>{p.label}</option>
      ))}
    </select>
  );
}

export function TopBar({ m }: P) {
  const bootstrapping = m.busy.has('bootstrap');
  const current = m.task.session?.id ?? '';
  return (
    <header class="top-bar">
      <h1 class="brand">
        <img src={iconUrl} width={25} height={25} alt="" />
        <span>Orvessa</span>
      </h1>
      <IconButton name="Task history" onClick={() => m.setHistoryOpen(true)}>
        <History size={18} aria-hidden="true" />
      </IconButton>
      <div class="selectors">
        <label class="select-with-icon">
          <FolderOpen size={16} aria-hidden="true" />
          <select aria-label="Task workspace focus" value={m.rootPath}
            disabled={m.roots.length === 0 || m.lastTurnRunning || m.busy.has('send')}
            onChange={(e) => m.setRootPath((e.target as HTMLSelectElement).value)}>
            <option value="">All configured roots</option>
            {m.roots.map((r) => (
              <option key={r.path} value={r.path}>{r.writable ? r.label : `${r.label} (read only)`}</option>
            ))}
          </select>
        </label>
        <select aria-label="Current task" value={current} disabled={m.taskControlsDisabled}
          onChange={(e) => {
            const id = (e.target as HTMLSelectElement).value;
            m.select(id || null);
          }}>
          <option value="">New task</option>
          {m.record.sessions.map((s) => (
            <option key={s.id} value={s.id}>{s.title || 'Untitled task'}</option>
          ))}
        </select>
      </div>
      <IconButton name="New task" disabled={m.taskControlsDisabled} onClick={() => m.select(null)}>
        <Plus size={18} aria-hidden="true" />
      </IconButton>
      <div class="top-spacer" />
      <HostStatus m={m} />
      <IconButton name="Reconnect and reload task" onClick={m.reconnect}
        disabled={bootstrapping || m.busy.has('select') || m.busy.has('send') || !m.bridge}>
        <RefreshCw size={18} class={bootstrapping ? 'spin' : ''} aria-hidden="true" />
      </IconButton>
      <IconButton name={m.inspectorOpen ? 'Close inspector' : 'Open inspector'} expanded={m.inspectorOpen}
        onClick={m.toggleInspector}>
        <PanelRight size={18} aria-hidden="true" />
      </IconButton>
      <IconButton name="Task settings" onClick={() => m.setSettingsOpen(true)}>
        <Settings size={18} aria-hidden="true" />
      </IconButton>
    </header>
  );
}

export function NoticeBar({ text }: { text: string }) {
  return (
    <div class="notice-region" role="status">
      {text && (
        <div class="notice-bar">
          <CircleAlert size={16} aria-hidden="true" />
          <span>{text}</span>
        </div>
      )}
    </div>
  );
}

// ---- thread --------------------------------------------------------------------------------

function TurnView({ turn }: { turn: Turn }) {
  const phase = phaseLabel(turn.phase);
  const usage = turn.usage;
  const calls = Array.isArray(turn.toolCalls) ? turn.toolCalls : [];
  return (
    <article class="turn">
      <h2 class="turn-heading">Task</h2>
      <OutputBlock name="Submitted task" text={turn.prompt ?? ''} className="prompt" />
      <div class="turn-line">
        <span class="good strong">Orvessa</span>
        <span class={`phase ${phase.tone}`}>{phase.label}</span>
      </div>
      {calls.map((c) => (
        <ToolCard key={c.id} call={c} />
      ))}
      {turn.output && <OutputBlock name="Orvessa response" text={turn.output} className="response" />}
      {turn.error && (
        <p class="error-text" role="alert">{turn.error}</p>
      )}
      {usage && (typeof usage.totalTokens === 'number' || typeof usage.elapsedS === 'number') && (
        <p class="usage muted">
          {typeof usage.totalTokens === 'number' && <span>{`${usage.totalTokens.toLocaleString()} tokens`}</span>}
          {typeof usage.elapsedS === 'number' && <span>{`${usage.elapsedS.toFixed(1)}s`}</span>}
        </p>
      )}
    </article>
  );
}

function ApprovalPanel({ m }: P) {
  const consent = m.task.consent;
  if (!consent) return null;
  const disabled = m.busy.has('consent') || m.task.connection !== 'connected';
  return (
    <section class="approval" aria-labelledby="approval-heading">
      <div class="approval-head">
        <ShieldCheck size={18} aria-hidden="true" />
        <h3 id="approval-heading">Approval required</h3>
        <span class="risk">{consent.risk}</span>
      </div>
      <p><strong>{consent.tool}</strong></p>
      <p>{consent.summary}</p>
      <OutputBlock name="Exact action awaiting approval" text={consent.detail} />
      <div class="approval-buttons">
        <button type="button" disabled={disabled} onClick={() => m.decide('deny')}>
          <X size={16} aria-hidden="true" /> Deny
        </button>
        <button type="button" disabled={disabled} title={`Allow ${consent.tool} for this session`}
          onClick={() => m.decide('allow_session')}>
          <CheckCheck size={16} aria-hidden="true" /> Allow tool for session
        </button>
        <button type="button" class="primary" disabled={disabled} onClick={() => m.decide('allow')}>
          <Check size={16} aria-hidden="true" /> Allow once
        </button>
      </div>
    </section>
  );
}

export function Thread({ m }: P) {
  const { task, record } = m;
  return (
    <section class="thread" tabIndex={0} aria-label="Task history and results" ref={m.threadRef as never}
      onScroll={m.onThreadScroll}>
      <div class="column">
        {task.turns.length === 0 && (
          <div class="empty">
            <h2>{task.session?.title || 'New task'}</h2>
            <p class="muted">
              {m.busy.has('bootstrap') ? 'Connecting to the local host...' : record.online ? 'No turns yet.' : 'Waiting for the local Work host.'}
            </p>
            {record.host && <code>{String(record.host.endpoint ?? '')}</code>}
          </div>
        )}
        {task.turns.map((t) => (
          <TurnView key={t.id} turn={t} />
        ))}
        {task.pendingTool && (
          <p class="pending-tool muted" role="status">
            <Spinner /> {task.pendingTool.name}
          </p>
        )}
        <ApprovalPanel m={m} />
      </div>
    </section>
  );
}

// ---- composer ------------------------------------------------------------------------------

export function Composer({ m }: P) {
  const sending = m.busy.has('send');
  const status = m.reason || (m.task.session ? `${m.task.connection} / local` : 'Local task');
  return (
    <form class="composer" onSubmit={(e) => {
      e.preventDefault();
      m.send();
    }}>
      <div class="column">
        <textarea ref={m.promptRef as never} rows={3} aria-label="Task prompt" placeholder="Describe a coding task..."
          value={m.prompt} onInput={(e) => m.setPrompt((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.isComposing) {
              e.preventDefault();
              m.send();
            }
          }} />
        <div class="composer-row">
          <label class="sr-only" for="composer-preset">Sampling preset</label>
          <PresetSelect m={m} id="composer-preset" />
          <span class="composer-status muted">{status}</span>
          <IconButton name="Stop current task" className="stop" onClick={m.stop}
            disabled={!m.record.online || !m.task.session || m.busy.has('cancel')}>
            <Square size={16} aria-hidden="true" />
          </IconButton>
          <IconButton type="submit" name="Send task" title="Send task (Ctrl+Enter)" className="send"
            disabled={!!m.reason || !m.prompt.trim()}>
            {sending ? <Spinner size={18} /> : <ArrowUp size={18} aria-hidden="true" />}
          </IconButton>
        </div>
      </div>
    </form>
  );
}

// ---- inspector -----------------------------------------------------------------------------

const TABS: { id: InspectorTab; label: string; icon: typeof FileDiff }[] = [
  { id: 'files', label: 'Files / Changes', icon: FileDiff },
  { id: 'terminal', label: 'Terminal', icon: SquareTerminal },
  { id: 'artifacts', label: 'Artifacts', icon: FileText },
  { id: 'context', label: 'Context', icon: Info },
];

function allCalls(turns: Turn[]): ToolCall[] {
  return turns.flatMap((t) => (Array.isArray(t.toolCalls) ? t.toolCalls : []));
}

function ContextTab({ m }: P) {
  const roots = m.record.workspace?.roots;
  const tools = m.record.workspace?.tools ?? [];
  return (
    <div class="context">
      <h3>Workspace</h3>
      {roots && roots.length > 0 ? (
        <ul class="roots">
          {roots.map((r) => (
            <li key={r.path}>
              <span>{r.label}</span> <code>{r.path}</code> <span class="muted">{r.writable ? 'Writable' : 'Read only'}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">Workspace roots unavailable.</p>
      )}
      <h3>Host Policy</h3>
      <OutputBlock name="Host policy" text={json(m.record.health?.policy)} />
      <h3>Tools</h3>
      {tools.map((t) => (
        <details key={t.name} class="tool-entry">
          <summary>
            <strong>{t.name}</strong> <span class="muted">{t.risk}</span>
          </summary>
          <p>{t.description}</p>
        </details>
      ))}
      <h3>MCP</h3>
      <OutputBlock name="MCP availability" text={json(m.record.health?.mcp)} />
      <p class="muted">Federated context details are not exposed by this host API.</p>
    </div>
  );
}

export function Inspector({ m }: P) {
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const calls = allCalls(m.task.turns);
  const onKey = (e: KeyboardEvent, index: number) => {
    let next = -1;
    if (e.key === 'ArrowRight') next = (index + 1) % TABS.length;
    else if (e.key === 'ArrowLeft') next = (index + TABS.length - 1) % TABS.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = TABS.length - 1;
    if (next < 0) return;
    e.preventDefault();
    m.setTab(TABS[next].id);
    tabRefs.current[next]?.focus();
  };
  const files = calls.filter(isFileResult);
  const terminal = calls.filter(isTerminalResult);
  return (
    <aside class="inspector" aria-label="Task inspector">
      <div class="inspector-head">
        <h2>Inspector</h2>
        <IconButton name="Close inspector" onClick={m.closeInspector}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <div class="tabs" role="tablist" aria-label="Inspector views">
        {TABS.map((t, i) => {
          const Icon = t.icon;
          const selected = m.tab === t.id;
          return (
            <button key={t.id} type="button" role="tab" id={`tab-${t.id}`} aria-controls={`panel-${t.id}`}
              aria-selected={selected} tabIndex={selected ? 0 : -1}
              ref={(el) => {
                tabRefs.current[i] = el;
              }}
              onClick={() => m.setTab(t.id)} onKeyDown={(e) => onKey(e as unknown as KeyboardEvent, i)}>
              <Icon size={18} aria-hidden="true" />
              <span>{t.label}</span>
            </button>
          );
        })}
      </div>
      <div class="tab-panel" role="tabpanel" id={`panel-${m.tab}`} aria-labelledby={`tab-${m.tab}`} tabIndex={0}>
        {m.tab === 'files' && (
          <>
            {files.length ? files.map((c) => <ToolCard key={c.id} call={c} />) : <p class="muted">No file results in this task.</p>}
            <p class="muted">Direct file browsing and undo endpoints are unavailable.</p>
          </>
        )}
        {m.tab === 'terminal' && (
          <>
            {terminal.length ? terminal.map((c) => <ToolCard key={c.id} call={c} />) : <p class="muted">No command results in this task.</p>}
            <p class="muted">Interactive terminal endpoint unavailable.</p>
          </>
        )}
        {m.tab === 'artifacts' && (
          <p class="muted">
            Artifact listing and export endpoints are unavailable. File paths and patches are retained in Files / Changes.
          </p>
        )}
        {m.tab === 'context' && <ContextTab m={m} />}
      </div>
    </aside>
  );
}

// ---- status bar ----------------------------------------------------------------------------

export function StatusBar({ m }: P) {
  const service = m.record.health?.service;
  const alias = m.record.health?.engine?.alias;
  return (
    <footer class="status-bar">
      <span>{typeof service === 'string' && service ? service : 'orvessa-work'}</span>
      <span>{typeof alias === 'string' ? alias : 'Engine unavailable'}</span>
      <span class="status-right">{m.task.session ? `Event ${m.task.lastSeq}` : 'No task selected'}</span>
    </footer>
  );
}

// ---- dialogs -------------------------------------------------------------------------------

export function HistoryDialog({ m }: P) {
  const needle = m.search.toLowerCase();
  const list = m.record.sessions.filter((s) => (s.title || 'Untitled task').toLowerCase().includes(needle));
  const disabled = m.taskControlsDisabled;
  return (
    <Modal open={m.historyOpen} onClose={() => m.setHistoryOpen(false)} labelledBy="history-heading" className="history">
      <div class="dialog-head">
        <h2 id="history-heading">Tasks</h2>
        <IconButton name="Close task history" onClick={() => m.setHistoryOpen(false)}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <div class="history-search">
        <input type="search" aria-label="Search task history" placeholder="Find a task" value={m.search}
          onInput={(e) => m.setSearch((e.target as HTMLInputElement).value)} />
        <IconButton name="Create new task" disabled={disabled} onClick={() => m.select(null)}>
          <Plus size={18} aria-hidden="true" />
        </IconButton>
      </div>
      <ul class="history-list">
        {list.map((s) => (
          <li key={s.id}>
            <button type="button" disabled={disabled} aria-current={s.id === m.task.session?.id ? 'true' : undefined}
              onClick={() => m.select(s.id)}>
              <span>{s.title || 'Untitled task'}</span>
              <small>{String(s.lastActiveAt ?? '')}</small>
            </button>
          </li>
        ))}
      </ul>
      {list.length === 0 && (
        <p class="muted">{m.record.online ? 'No saved tasks.' : 'Task history unavailable while offline.'}</p>
      )}
      <button type="button" class="refresh-history" disabled={m.busy.has('bootstrap') || !m.bridge} onClick={m.refreshHistory}>
        <RefreshCw size={16} aria-hidden="true" /> Refresh history
      </button>
    </Modal>
  );
}

export function SettingsDialog({ m }: P) {
  const offline = !m.record.online;
  const hasOverrides = Object.keys(m.overrides).length > 0;
  return (
    <Modal open={m.settingsOpen} onClose={() => m.setSettingsOpen(false)} labelledBy="settings-heading" className="settings">
      <div class="dialog-head">
        <h2 id="settings-heading">Task settings</h2>
        <IconButton name="Close settings" onClick={() => m.setSettingsOpen(false)}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </div>
      {m.task.session && (
        <form class="rename" onSubmit={(e) => {
          e.preventDefault();
          m.rename();
        }}>
          <label for="rename-title">Task title</label>
          <div class="rename-row">
            <input id="rename-title" type="text" maxLength={256} value={m.renameTitle}
              onInput={(e) => m.setRenameTitle((e.target as HTMLInputElement).value)} />
            <button type="submit" disabled={!m.renameTitle.trim() || m.busy.has('rename') || offline}>Rename</button>
          </div>
        </form>
      )}
      <section>
        <h3>Sampling</h3>
        <label for="settings-preset">Preset</label>
        <PresetSelect m={m} id="settings-preset" />
        <div class="dials">
          {DIALS.map((d) => {
            const value = m.sampling[d.key];
            return (
              <label key={d.key} class="dial">
                <span>{d.label}</span>
                <input type="number" min={d.min} max={d.max} step={d.step} disabled={offline}
                  value={typeof value === 'number' ? String(value) : ''}
                  onChange={(e) => m.changeDial(d, (e.target as HTMLInputElement).value)} />
              </label>
            );
          })}
        </div>
        <button type="button" disabled={!hasOverrides} onClick={m.resetOverrides}>
          <RefreshCw size={16} aria-hidden="true" /> Reset overrides
        </button>
        <details>
          <summary>Effective request settings</summary>
          <OutputBlock name="Effective sampling settings" text={JSON.stringify(m.sampling, null, 2)} />
        </details>
      </section>
      <section>
        <h3>Local Connection</h3>
        <dl>
          <dt>Endpoint</dt>
          <dd>{String(m.record.host?.endpoint ?? '') || 'Unavailable'}</dd>
          <dt>State directory</dt>
          <dd>{String(m.record.host?.state_dir ?? '') || 'Unavailable'}</dd>
          <dt>Service</dt>
          <dd>{typeof m.record.health?.service === 'string' && m.record.health.service ? m.record.health.service : 'Unavailable'}</dd>
        </dl>
      </section>
      <details>
        <summary>Engine status</summary>
        <OutputBlock name="Reported engine status" text={json(m.record.health?.engine)} />
      </details>
      <p class="muted closing-note">
        Host launch, model lifecycle, phone pairing, and package updates are not controlled by this client.
      </p>
    </Modal>
  );
}
