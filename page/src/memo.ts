// Views that draw again only when one of their props changed (compared by identity). Records
// from the task state keep their identity while unchanged, so a turn that did not change is not
// drawn again when another one does.
import { Component, h, type ComponentType, type FunctionComponent } from 'preact';

export function sameProps(a: object, b: object): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if ((a as Record<string, unknown>)[k] !== (b as Record<string, unknown>)[k]) return false;
  }
  return true;
}

export function memo<P extends object>(
  view: FunctionComponent<P>,
  same: (previous: P, next: P) => boolean = sameProps,
): ComponentType<P> {
  class Memo extends Component<P> {
    shouldComponentUpdate(next: P) {
      return !same(this.props, next);
    }
    render(props: P) {
      return h(view, props);
    }
  }
  (Memo as unknown as { displayName: string }).displayName = `memo(${view.name})`;
  return Memo;
}
