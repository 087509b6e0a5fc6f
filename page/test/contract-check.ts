// Checks a bridge call or listener against the names shared with the desktop program.
import names from '../../src/contract/names.json' with { type: 'json' };

export { names };

const sameKeys = (value: Record<string, unknown>, keys: readonly string[]) =>
  Object.keys(value).sort().join(',') === [...keys].sort().join(',');

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function valueProblem(type: string, value: unknown): string | null {
  switch (type) {
    case 'string':
      return typeof value === 'string' ? null : 'is not a string';
    case 'boolean':
      return typeof value === 'boolean' ? null : 'is not a boolean';
    case 'u64':
      return Number.isSafeInteger(value) && (value as number) >= 0 ? null : 'is not an unsigned integer';
    case 'decision':
      return names.decisions.includes(value as string) ? null : `is not one of ${names.decisions.join(', ')}`;
    case 'send_options':
      return isObject(value) && sameKeys(value, names.send_options_keys)
        ? null
        : `does not have exactly the keys ${names.send_options_keys.join(', ')}`;
    case 'local_request': {
      if (!isObject(value)) return 'is not an object';
      const operations = names.local_request.operations as Record<string, string[]>;
      const operation = value[names.local_request.operation_key];
      if (typeof operation !== 'string' || !Object.hasOwn(operations, operation)) return `has no known operation`;
      return sameKeys(value, [names.local_request.operation_key, ...operations[operation]])
        ? null
        : `(${operation}) does not have exactly the keys ${operations[operation].join(', ')}`;
    }
    default:
      return `has the unknown type ${type}`;
  }
}

// What is wrong with a call, as readable lines; empty when it matches the shared table.
export function callProblems(command: string, args: Record<string, unknown> = {}): string[] {
  const entry = names.commands.find((c) => c.name === command);
  if (!entry) return [`${command} is not a shared command`];
  const keys = entry.args.map((a) => a.key);
  if (!sameKeys(args, keys)) return [`${command} sends ${Object.keys(args).join(', ') || 'nothing'}, not ${keys.join(', ') || 'nothing'}`];
  return entry.args.flatMap((a) => {
    const problem = valueProblem(a.type, args[a.key]);
    return problem ? [`${command}: ${a.key} ${problem}`] : [];
  });
}

export function eventProblems(event: string): string[] {
  return Object.values(names.events).includes(event) ? [] : [`${event} is not a shared event`];
}

// Every stub bridge reports here; each test ends with this list empty (see setup.ts).
export const contractProblems: string[] = [];
