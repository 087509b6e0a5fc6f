// Small building blocks shared by the views.
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { createContext, type ComponentChildren } from 'preact';
import { Check, ChevronDown, CircleCheck, CircleX, Copy, LoaderCircle } from 'lucide-preact';
import { HostText, marked, PARAGRAPH_LIMIT, plainText } from './hosttext';
import { memo } from './memo';
import { FIRST_CHUNK, MORE_CHUNK } from './rules';
import type { ToolCall } from './types';

export function Spinner({ size = 16 }: { size?: number }) {
  return <LoaderCircle class="spin" size={size} aria-hidden="true" />;
}

// The shown text is drawn as pieces of about this many characters, each a text node of its own:
// one text node is laid out whole on every change (a 12 000-character line without a space took a
// tenth of a second on a busy machine).
export const DRAWN_PIECE = 2000;
// A growing text changes its drawn pieces in one of two ways only: new text lengthens the last
// piece while that stays within this many characters, and otherwise goes into pieces of its own
// after it. The layout then reads again only the last piece, or only the new ones. A change that
// does both (a piece's text changed, then another piece after it) has the whole block laid out
// again, which for a 12 000-character response took 30 to 60 ms a frame during a token flood.
export const GROWING_PIECE = 500;
// Where the characters a reader sees as one end (extended grapheme clusters), as the engine that
// draws them finds them. Without a segmenter, a rule that covers the common cases: the second half
// of a surrogate pair, a combining mark, a skin tone, a joiner or a variation selector belong with
// the character before them.
const graphemes =
  typeof Intl === 'object' && typeof Intl.Segmenter === 'function' ? new Intl.Segmenter('en', { granularity: 'grapheme' }) : null;
const CONTINUES = /^(?:[\uDC00-\uDFFF]|\p{M}|\p{Emoji_Modifier}|[\u200C\u200D\uFE00-\uFE0F])/u;
// Half of a flag (a regional indicator, U+1F1E6 to U+1F1FF): they pair up from the start of their run.
const regionalAt = (text: string, i: number) =>
  i >= 0 && text.charCodeAt(i) === 0xd83c && text.charCodeAt(i + 1) >= 0xdde6 && text.charCodeAt(i + 1) <= 0xddff;
// The clusters around a cut are read from this far before it.
const CLUSTER_WINDOW = 32;

// Whether a piece of `text` starting at `i` would part a character from what belongs with it.
function partsAt(text: string, i: number): boolean {
  if (i <= 0 || i >= text.length) return false;
  if ((text.charCodeAt(i) & 0xfc00) === 0xdc00) return true;
  if (graphemes === null) return CONTINUES.test(text.slice(i, i + 2)) || text.charCodeAt(i - 1) === 0x200d;
  if (regionalAt(text, i) && regionalAt(text, i - 2)) {
    // Inside a run of flags: a cut after an odd number of halves parts one. The run is counted
    // from its start in `text` (which starts where a character starts).
    let halves = 0;
    for (let k = i - 2; regionalAt(text, k); k -= 2) halves += 1;
    return halves % 2 === 1;
  }
  const from = Math.max(0, i - CLUSTER_WINDOW);
  for (const { index, segment } of graphemes.segment(text.slice(from, i + CLUSTER_WINDOW))) {
    const end = from + index + segment.length;
    if (end >= i) return end !== i;
  }
  return false;
}

// Where the first `limit` characters of `text` end without parting a character: at `limit`, or a
// little before it (a cluster longer than a few characters is cut where it has to be, though never
// between the two halves of a pair).
function cutAt(text: string, limit: number): number {
  if (text.length <= limit) return text.length;
  let cut = limit;
  const least = Math.max(1, limit - 16);
  while (cut > least && partsAt(text, cut)) cut -= 1;
  if (!partsAt(text, cut)) return cut;
  return (text.charCodeAt(limit) & 0xfc00) === 0xdc00 ? limit - 1 : limit;
}

export function drawnPieces(text: string): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length;) {
    const end = at + cutAt(text.slice(at, at + DRAWN_PIECE + CLUSTER_WINDOW), DRAWN_PIECE);
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

// The pieces of a text `added` to the end of one drawn as `pieces` (see GROWING_PIECE): the earlier
// pieces stay as they are; the last takes in what belongs with its last character, then the rest
// if it still fits, and otherwise the rest goes into pieces of its own.
export function grownPieces(pieces: readonly string[], added: string): string[] {
  if (added === '') return pieces as string[];
  if (pieces.length === 0) return drawnPieces(added);
  const last = pieces[pieces.length - 1];
  const joined = last + added;
  let along = last.length;
  while (along < joined.length && partsAt(joined, along) && along - last.length < 16) along += 1;
  if (along < joined.length && (joined.charCodeAt(along) & 0xfc00) === 0xdc00) along += 1;
  if (joined.length <= GROWING_PIECE) along = joined.length;
  const out = pieces.slice(0, -1);
  out.push(joined.slice(0, along));
  if (along < joined.length) out.push(...drawnPieces(joined.slice(along)));
  return out;
}

// What the reader did to the blocks of a thread, by the block's key: how many characters an output
// block shows (once "Show more" was pressed), whether a tool card is open. The thread keeps it, so a
// block drawn again after its group of turns was put away is as the reader left it. It grows only
// with the reader's own presses.
export type ViewMemory = Map<string, number | boolean>;
export const ViewMemoryContext = createContext<ViewMemory | null>(null);

// A value of the thread's memory under `key`, and a way to change both; without a key or a thread,
// a plain state of the view.
function useRemembered<T extends number | boolean>(key: string | undefined, initial: T): [T, (next: T) => void] {
  const memory = useContext(ViewMemoryContext);
  const kept = key !== undefined && memory !== null ? memory.get(key) : undefined;
  const [value, setValue] = useState<T>(typeof kept === typeof initial ? (kept as T) : initial);
  const set = (next: T) => {
    if (key !== undefined && memory !== null) memory.set(key, next);
    setValue(next);
  };
  return [value, set];
}

// Preformatted text that shows its first 12 000 characters and grows by 24 000 per request. The
// counts are of the text itself; only the shown part is cut out and marked, and only when it
// changed. A block whose parent promises that its text only `grows` by appending (the parent
// keys it so) keeps its shown part once that is full, without reading the text again: cutting
// from a text that was just appended to would first copy all of it.
export function OutputBlock({ name, text, className, grows, memoryKey }: {
  name: string;
  text: string;
  className?: string;
  grows?: boolean;
  memoryKey?: string;  // where the thread remembers how much of it is shown
}) {
  const [shown, setShown] = useRemembered<number>(memoryKey, FIRST_CHUNK);
  const last = useRef<{
    text: string;
    shown: number;
    visible: string;
    full: boolean;  // the text went on past what is shown
    pieces: string[];
    drawn: ComponentChildren[];
  } | null>(null);
  const before = last.current;
  const same = before !== null && before.shown === shown && text.length >= before.text.length;
  let visible: string, pieces: string[], drawn: ComponentChildren[];
  let full: boolean;
  if (same && (before.text === text || (grows && before.full))) {
    ({ visible, pieces, drawn, full } = before);
  } else {
    // The shown part ends between two characters a reader sees, at `shown` or just before it.
    full = text.length > shown;
    visible = full ? text.slice(0, cutAt(text.slice(0, shown + CLUSTER_WINDOW), shown)) : text;
    if (same && grows && visible.length >= before.visible.length) {
      // Only what was added is cut and marked; the pieces drawn so far keep their text. (The end of
      // the shown part can step back before what was drawn, when a character that stands across it
      // is completed: then the pieces are cut anew.)
      pieces = grownPieces(before.pieces, visible.slice(before.visible.length));
      const kept = before.pieces.length - 1;
      drawn = before.drawn.slice(0, Math.max(0, kept));
      for (let i = drawn.length; i < pieces.length; i++) drawn.push(i === kept && pieces[i] === before.pieces[i] ? before.drawn[i] : marked(pieces[i]));
    } else {
      pieces = drawnPieces(visible);
      drawn = pieces.map(marked);
    }
  }
  last.current = { text, shown, visible, full, pieces, drawn };
  const remaining = text.length - visible.length;
  return (
    <div class={`output ${className ?? ''}`} role="group" aria-label={name}>
      <pre dir="auto">{drawn}</pre>
      {remaining > 0 && (
        <button type="button" class="show-more" onClick={() => setShown(shown + MORE_CHUNK)}>
          {`Show more (${remaining} characters remaining)`}
        </button>
      )}
    </div>
  );
}

export function IconButton(props: {
  name: string;
  onClick?: () => void;
  disabled?: boolean;
  children: ComponentChildren;
  expanded?: boolean;
  className?: string;
  type?: 'button' | 'submit';
  title?: string;
}) {
  return (
    <button
      type={props.type ?? 'button'}
      class={`icon-button ${props.className ?? ''}`}
      aria-label={props.name}
      title={props.title ?? props.name}
      aria-expanded={props.expanded}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function statusWord(call: ToolCall): string {
  if (call.ok) return 'Completed';
  if (call.denied) return 'Denied';
  return 'Failed';
}

// Drawn again only when its result record changed. Its details are drawn once it is first opened:
// a closed card shows only its summary, and a long task has many cards, each with up to 12 000
// characters of output and its own icons, that would otherwise all be made when their turn is drawn.
// A click on the summary draws them before the card opens, in the same frame; the toggle event
// covers a card opened any other way.
export const ToolCard = memo(function ToolCard({ call, memoryKey }: { call: ToolCall; memoryKey?: string }) {
  const [copied, setCopied] = useState(false);
  const [clipboardMissing, setClipboardMissing] = useState(false);
  // Open as the reader left it; its details are drawn once it was opened.
  const [open, setOpen] = useRemembered<boolean>(memoryKey, false);
  const [opened, setOpened] = useState(open);
  const name = String(call.name ?? '');
  const hostSummary = typeof call.summary === 'string' ? call.summary : '';
  const summary = call.denied ? 'Denied' : statusWord(call);
  const diff = call.diff && typeof call.diff === 'object' ? call.diff : undefined;
  const path = diff?.path != null ? String(diff.path) : undefined;
  const content = typeof call.content === 'string' ? call.content : '';
  const error = typeof call.error === 'string' ? call.error : '';
  const copy = async () => {
    const text = diff?.patch ?? (content || error || '');
    if (typeof navigator === 'undefined' || !navigator.clipboard?.writeText) {
      setClipboardMissing(true);
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setClipboardMissing(false);
    } catch {
      setClipboardMissing(true);
    }
  };
  return (
    <details class={`tool-card ${call.ok ? 'ok' : 'not-ok'}`} open={open} onToggle={(e) => {
      const now = e.currentTarget.open;
      if (now) setOpened(true);
      if (now !== open) setOpen(now);
    }}>
      <summary onClick={() => setOpened(true)}>
        {call.ok ? <CircleCheck class="good" size={18} aria-hidden="true" /> : <CircleX class="bad" size={18} aria-hidden="true" />}
        <span class="tool-text">
          <strong><HostText text={name} /></strong>
          <span class="tool-summary">{hostSummary ? <HostText text={hostSummary} limit={PARAGRAPH_LIMIT} /> : summary}</span>
        </span>
        <span class="tool-status">{statusWord(call)}</span>
        <ChevronDown class="chevron" size={16} aria-hidden="true" />
      </summary>
      {opened && (
        <div class="tool-details">
          <div class="tool-heading">
            <span class="tool-path"><HostText text={path ?? name} /></span>
            {typeof call.elapsedMs === 'number' && <span class="muted">{(call.elapsedMs / 1000).toFixed(2)}s</span>}
            <button type="button" class="copy-button" onClick={copy} aria-label={copied ? 'Copied' : 'Copy output'} title={copied ? 'Copied' : 'Copy output'}>
              {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
            </button>
          </div>
          {clipboardMissing && <p class="muted" role="status">Clipboard unavailable. Select the output to copy it.</p>}
          {error && <p class="error-text"><HostText text={error} limit={PARAGRAPH_LIMIT} /></p>}
          {diff && (
            <>
              <p class="diff-stat">{`+${diff.added} / -${diff.removed}`}</p>
              <OutputBlock name={`Diff for ${plainText(path ?? '')}`} text={String(diff.patch ?? '')} className="diff"
                memoryKey={memoryKey && `${memoryKey}:diff`} />
            </>
          )}
          {content && <OutputBlock name={`Output from ${plainText(name)}`} text={content} memoryKey={memoryKey && `${memoryKey}:content`} />}
        </div>
      )}
    </details>
  );
});

// A modal dialog on the native element: focus stays inside, Escape closes, and every way of
// closing it reports back.
export function Modal(props: {
  open: boolean;
  onClose: () => void;
  labelledBy: string;
  className?: string;
  children: ComponentChildren;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (props.open && !dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    } else if (!props.open && dialog.open) {
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    }
  }, [props.open]);
  return (
    <dialog
      ref={ref}
      class={`modal ${props.className ?? ''}`}
      aria-labelledby={props.labelledBy}
      onClose={props.onClose}
      onCancel={(e) => {
        e.preventDefault();
        props.onClose();
      }}
      onClick={(e) => {
        if (e.target === ref.current) props.onClose();  // a click on the backdrop
      }}
    >
      {props.open && <div class="modal-body">{props.children}</div>}
    </dialog>
  );
}
