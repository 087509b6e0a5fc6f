// Long texts drawn in pieces, and the shown part of an output block: every piece and the shown
// part end where a user-perceived character ends, whatever the script.
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { DRAWN_PIECE, drawnPieces, GROWING_PIECE, grownPieces, OutputBlock } from '../src/components';
import { FIRST_CHUNK } from '../src/rules';

afterEach(cleanup);

const graphemes = new Intl.Segmenter('en', { granularity: 'grapheme' });
// Where the characters a reader sees (grapheme clusters) end, in UTF-16 units.
const clusterEnds = (text: string) => new Set([...graphemes.segment(text)].map((s) => s.index + s.segment.length));
// The piece ends that fall inside a character.
const partedAt = (text: string, pieces: string[]) => {
  const ends = clusterEnds(text);
  const out: number[] = [];
  let at = 0;
  for (const p of pieces.slice(0, -1)) {
    at += p.length;
    if (!ends.has(at)) out.push(at);
  }
  return out;
};

// Characters that are one to the reader but several code points, not all of them marks, joiners or
// selectors: a flag (two regional indicators), a Hangul syllable written as conjoining jamo, a
// Devanagari conjunct (consonant, virama, consonant).
const CLUSTERS: [string, string][] = [
  ['a flag', '\u{1F1E9}\u{1F1EA}'],
  ['a Hangul syllable in jamo', '\u1100\u1161\u11A8'],
  ['a Devanagari conjunct', '\u0915\u094D\u0937'],
];

describe('pieces of a long text', () => {
  it('are cut between characters, never inside one', () => {
    const parted: string[] = [];
    for (const [what, cluster] of CLUSTERS) {
      // The cluster stands across the place where a piece would end.
      for (let before = DRAWN_PIECE - cluster.length + 1; before < DRAWN_PIECE; before++) {
        const text = 'x'.repeat(before) + cluster + 'y';
        const pieces = drawnPieces(text);
        expect(pieces.join(''), what).toBe(text);
        if (partedAt(text, pieces).length > 0) parted.push(`${what} after ${before} characters`);
      }
    }
    expect(parted).toEqual([]);
  });

  it('that grow keep each character whole, also one that arrives in two deltas', () => {
    const parted: string[] = [];
    for (const [what, cluster] of CLUSTERS) {
      const codePoints = [...cluster];
      for (let split = 1; split < codePoints.length; split++) {
        // A first delta ends inside the cluster (between two of its code points); the next one
        // brings its rest and more text.
        const first = 'x'.repeat(GROWING_PIECE) + codePoints.slice(0, split).join('');
        const added = codePoints.slice(split).join('') + 'z'.repeat(10);
        const pieces = grownPieces(drawnPieces(first), added);
        const text = first + added;
        expect(pieces.join(''), what).toBe(text);
        if (partedAt(text, pieces).length > 0) parted.push(`${what} split after ${split} code points`);
      }
    }
    expect(parted).toEqual([]);
  });
});

describe('the shown part of an output block', () => {
  it('ends between two characters, and Show more counts what is left of the text', () => {
    // Each character stands across the 12 000th unit.
    const rows: [string, string][] = [
      ['a surrogate pair', '\u{1F600}'],
      ['a flag', '\u{1F1E9}\u{1F1EA}'],
      ['a family written with joiners', '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}'],
      ['a letter with two combining marks', 'e\u0301\u0323'],
    ];
    for (const [what, cluster] of rows) {
      const text = 'x'.repeat(FIRST_CHUNK - 1) + cluster + 'y'.repeat(10);
      render(<OutputBlock name="Orvessa response" text={text} />);
      const shown = screen.getByRole('group', { name: 'Orvessa response' }).querySelector('pre')!.textContent!;
      expect(shown, what).toBe('x'.repeat(FIRST_CHUNK - 1));
      const more = screen.getByRole('button', { name: /Show more/ });
      expect(more.textContent, what).toBe(`Show more (${text.length - shown.length} characters remaining)`);
      fireEvent.click(more);
      expect(screen.getByRole('group', { name: 'Orvessa response' }).querySelector('pre')!.textContent, what).toBe(text);
      cleanup();
    }
  });

  it('ends between two flags of a run longer than a piece', () => {
    const text = 'x' + '\u{1F1E9}\u{1F1EA}'.repeat(6500);
    render(<OutputBlock name="Orvessa response" text={text} />);
    const shown = screen.getByRole('group', { name: 'Orvessa response' }).querySelector('pre')!.textContent!;
    expect(shown.length).toBe(1 + 4 * 2999);
    expect(partedAt(text, [shown, text.slice(shown.length)])).toEqual([]);
  });

  it('that grows across its end with a character completed later is cut anew there, and counts right', () => {
    const rows: [string, string, string][] = [
      ['a flag', 'x'.repeat(FIRST_CHUNK - 2) + '\u{1F1E9}', '\u{1F1EA}' + 'y'.repeat(100)],
      ['a combining mark', 'x'.repeat(FIRST_CHUNK - 1) + 'e', '\u0301' + 'y'.repeat(100)],
    ];
    for (const [what, first, added] of rows) {
      const { rerender } = render(<OutputBlock grows name="Orvessa response" text={first} />);
      rerender(<OutputBlock grows name="Orvessa response" text={first + added} />);
      const text = first + added;
      const shown = screen.getByRole('group', { name: 'Orvessa response' }).querySelector('pre')!.textContent!;
      expect(shown, what).toBe(first.slice(0, first.length - (what === 'a flag' ? 2 : 1)));
      expect(screen.getByRole('button', { name: /Show more/ }).textContent, what)
        .toBe(`Show more (${text.length - shown.length} characters remaining)`);
      cleanup();
    }
  });
});
