// A tab whose page never yields (a script that loops forever) would hold its
// renderer, and every tab that shares that renderer, for good. Its script is
// stopped from outside the page's thread, the renderer is ended and the tab
// closed, so that the next description works.
const STEP_MS = 1500;

function within(promise, ms) {
  let timer;
  return Promise.race([
    promise.catch(() => undefined),
    new Promise((resolve) => {
      timer = setTimeout(resolve, ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Stops the script running in the page now (a reading that ran out of time).
export async function stopScript(page) {
  const session = await within(page.createCDPSession(), STEP_MS);
  await within(session?.send('Runtime.terminateExecution'), STEP_MS);
  await within(session?.detach(), 500);
}

export async function endHungTab(page) {
  let session;
  try {
    session = await within(page.createCDPSession(), STEP_MS);
    if (session) {
      // Handled off the page's main thread, so it reaches a script that never returns.
      await within(session.send('Runtime.terminateExecution'), STEP_MS);
      await within(session.send('Page.crash'), STEP_MS);
    }
  } finally {
    await within(page.close({ runBeforeUnload: false }), STEP_MS);
    await within(session?.detach(), 500);
  }
}

// Resolves to { value } or { timedOut: true } after ms.
export function withDeadline(promise, ms) {
  let timer;
  return Promise.race([
    promise.then((value) => ({ value })),
    new Promise((resolve) => {
      timer = setTimeout(() => resolve({ timedOut: true }), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}
