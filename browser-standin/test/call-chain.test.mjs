// this.call's chain of tools: no cycles, and at most 32 deep.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkCallChain } from '../src/tools/executor.mjs';

test('this.call refuses cycles and chains deeper than 32 tools', () => {
  assert.doesNotThrow(() => checkCallChain(['a', 'b'], 'c'));
  assert.throws(() => checkCallChain(['a', 'b'], 'a'), /call cycle refused: a -> b -> a/);
  const chain = Array.from({ length: 31 }, (_, i) => `t${i}`);
  assert.doesNotThrow(() => checkCallChain(chain, 'last'));
  assert.throws(() => checkCallChain([...chain, 'last'], 'more'), /call depth limit of 32/);
  assert.throws(() => checkCallChain([], ''), /needs a tool name/);
});
