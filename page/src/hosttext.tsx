// Text that comes from the Work host (titles, prompts, outputs, tool names, paths, errors...).
// It is drawn isolated, so it cannot reorder the page's words around it, and its invisible and
// direction-changing characters are drawn as their code points: a file named "\u202Egnp.exe" must
// not read as "exe.png", and a zero-width space must not hide inside a name.
import type { ComponentChildren, VNode } from 'preact';

// Bidirectional controls, zero-width and other invisible format characters (soft hyphen,
// grapheme joiner, Hangul fillers, invisible operators, interlinear annotation, tag characters).
// Variation selectors stay: they only pick a glyph's form.
const HIDDEN =
  '\\u00AD\\u034F\\u061C\\u115F\\u1160\\u17B4\\u17B5\\u180E\\u200B-\\u200F\\u202A-\\u202E\\u2060-\\u2064' +
  '\\u2066-\\u206F\\u3164\\uFEFF\\uFFA0\\uFFF9-\\uFFFB\\u{1D173}-\\u{1D17A}\\u{E0000}-\\u{E007F}';
const HAS_HIDDEN = new RegExp(`[${HIDDEN}]`, 'u');
const EACH_HIDDEN = new RegExp(`[${HIDDEN}]`, 'gu');
// A zero-width joiner or non-joiner is part of the writing where it joins two characters that
// take it: emoji (a joiner between two characters drawn as emoji) and two letters or marks of one
// script that shapes by it (Arabic and its neighbours, Mongolian, the Indic scripts and those of
// South-East Asia). There it is drawn as it is; anywhere else (in a Latin or a Han name, between
// digits or two scripts, at a text's end) it is marked like any hidden character. Whether such a
// letter joins the next one at all is not looked up (that takes the scripts' joining tables), so
// a joiner between two Arabic letters that join anyway, or after one that never joins, is drawn
// as it is too.
const JOINERS = /[\u200C\u200D]/u;
// An emoji before a joiner (with a skin tone or a presentation selector after it), and after one.
const EMOJI_BEFORE = /(?:\p{Emoji_Presentation}[\u{1F3FB}-\u{1F3FF}]?|\p{Extended_Pictographic}\uFE0F)$/u;
const EMOJI_AFTER = /^(?:\p{Emoji_Presentation}|\p{Extended_Pictographic}\uFE0F)/u;
const SHAPING_SCRIPTS = ['Arabic', 'Syriac', 'Nko', 'Mongolian', 'Devanagari', 'Bengali', 'Gurmukhi', 'Gujarati', 'Oriya',
  'Tamil', 'Telugu', 'Kannada', 'Malayalam', 'Sinhala', 'Tibetan', 'Myanmar', 'Khmer'].map(
  (script) => new RegExp(`^(?=[\\p{L}\\p{M}])\\p{Script=${script}}$`, 'u'),
);

function joinsAt(text: string, i: number): boolean {
  if (!JOINERS.test(text[i])) return false;
  const before = text.slice(Math.max(0, i - 4), i);
  const after = text.slice(i + 1, i + 4);
  if (text[i] === '\u200D' && EMOJI_BEFORE.test(before) && EMOJI_AFTER.test(after)) return true;
  const last = [...before].at(-1) ?? '';
  const next = [...after][0] ?? '';
  return SHAPING_SCRIPTS.some((script) => script.test(last) && script.test(next));
}

// Letters written right to left (Hebrew, Arabic and their neighbours, in both planes).
const HAS_RTL = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

const FIRST_STRONG_ISOLATE = '\u2068';
const POP_DIRECTIONAL_ISOLATE = '\u2069';

export function codePoint(ch: string): string {
  return `U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;
}

// The text with each hidden character in its own span: the span keeps the character (so a copy
// of the selection is the original text), confines its effect (an isolate ends every embedding or
// override begun inside it), and draws its code point from `data-cp` in a pseudo-element, which
// is neither selected nor copied. dir="ltr" also keeps these characters out of dir="auto".
export function marked(text: string): ComponentChildren {
  if (!HAS_HIDDEN.test(text)) return text;
  const out: (string | VNode)[] = [];
  let last = 0;
  for (const m of text.matchAll(EACH_HIDDEN)) {
    if (joinsAt(text, m.index)) continue;
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(
      <span key={m.index} class="cp" dir="ltr" data-cp={codePoint(m[0])}>
        {m[0]}
      </span>,
    );
    last = m.index + m[0].length;
  }
  if (last === 0) return text;
  if (last < text.length) out.push(text.slice(last));
  return out;
}

// How much of a one-line host text (a title, a name, a path) is drawn, and of a longer one (a
// notice, an error, a description). The full text stays in the data; a host that sends a title
// of millions of characters only gets this much laid out, and the marking below only reads this
// much of it.
export const LINE_LIMIT = 300;
export const PARAGRAPH_LIMIT = 4000;
const ELLIPSIS = '\u2026';

export function bounded(text: string, limit: number = LINE_LIMIT): string {
  if (text.length <= limit) return text;
  // Never cut a surrogate pair in two.
  const end = text.charCodeAt(limit - 1) >= 0xd800 && text.charCodeAt(limit - 1) <= 0xdbff ? limit - 1 : limit;
  return text.slice(0, end) + ELLIPSIS;
}

// A title in a place as narrow as the task selector: cut after the last whole word that fits, with
// an ellipsis, never in the middle of a word (unless a single word is that long).
export const SHORT_LIMIT = 32;
export function shortTitle(text: string, limit: number = SHORT_LIMIT): string {
  if (text.length <= limit) return text;
  const space = text.lastIndexOf(' ', limit);
  const cut = space >= limit / 2 ? text.slice(0, space).trimEnd() : bounded(text, limit).slice(0, -1);
  return cut + ELLIPSIS;
}

// A host text inside the page's own words or controls.
export function HostText({ text, limit }: { text: string; limit?: number }) {
  return <bdi>{marked(bounded(text, limit))}</bdi>;
}

// A host text where no markup can go: option labels, tooltips and accessible names. A plain
// left-to-right text is left exactly as it is, so what assistive technology reads and what a
// user searches for stays the text itself. Anything that can change direction is wrapped in
// first strong isolate ... pop directional isolate, so it cannot pull the page's words next to
// it (" (read only)", "Allow ... for this session") into its own run; and hidden characters,
// which a text without markup cannot mark, are replaced by their code point in brackets. Nothing
// is lost: option values are ids and paths, and copies come from the data, not these labels.
export function plainText(whole: string, limit: number = LINE_LIMIT): string {
  const text = bounded(whole, limit);
  if (!HAS_HIDDEN.test(text) && !HAS_RTL.test(text)) return text;
  return FIRST_STRONG_ISOLATE + text.replace(EACH_HIDDEN, (ch, at: number) => (joinsAt(text, at) ? ch : `[${codePoint(ch)}]`)) +
    POP_DIRECTIONAL_ISOLATE;
}
