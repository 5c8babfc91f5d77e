// The one poller of the end-to-end tests: for what a test can only look at
// from outside (a file that appears, a process that ends, a record that
// grows), not for the server's answers, which Server.waitFor wakes on.

// Calls `check` every 50 ms until it gives a truthy value, and returns that
// value; throws, naming `what`, once `timeoutMs` has passed.
export async function waitUntil(check, what, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
