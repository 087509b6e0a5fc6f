// Every call any test makes through the stub bridge must match the shared names.
import { afterEach, expect } from 'vitest';
import { contractProblems } from './contract-check';

afterEach(() => {
  const found = contractProblems.splice(0);
  expect(found).toEqual([]);
});
