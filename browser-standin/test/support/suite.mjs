// A suite's set-up and its undoing, which happens whatever the set-up got to.
// Node 18's runner runs no after hook of a suite whose before hook failed, and
// what that hook had started (a stand-in with its waiting tool processes and
// its browser, a connection, a server) kept the test file's process alive for
// good: a failed set-up hung the whole run instead of failing it.
import { after, before } from 'node:test';

// Registers before and after hooks around setUp(onEnd): setUp starts what the
// suite's tests use and hands each way to end it to onEnd just after starting
// it. The ends run once, newest first, after the suite's tests, or at once
// when setUp throws, before its error fails the suite. Every end runs even
// where one fails; the first failure is the after hook's.
export function setUpSuite(setUp) {
  const ends = [];
  const endAll = async () => {
    let failure;
    while (ends.length) {
      try {
        await ends.pop()();
      } catch (err) {
        failure ??= err;
      }
    }
    if (failure) throw failure;
  };
  before(async () => {
    try {
      await setUp((end) => ends.push(end));
    } catch (err) {
      await endAll().catch(() => {});
      throw err;
    }
  });
  after(endAll);
}
