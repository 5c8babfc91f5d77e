// The reference list of a page's visible controls, computed in a browser of
// the benchmark's own (never the one that the engine under test drives), and
// the judgement of a description's `interactive` items against it: which
// controls they cover, which items are hidden, which selectors match more
// than one element or none.
import puppeteer from 'puppeteer-core';
import { pageProbe } from './page-probe.mjs';

// Items are judged this many at a time; each takes a few round trips.
const PARALLEL = 16;

export async function launchReferenceBrowser(chromium) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    pipe: true,
    // Chromium refuses to start its sandbox as root.
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
}

// Whether a frame is shown: the top document always, a child frame when its
// iframe element is visible in a parent that is shown.
async function frameShown(frame, memo) {
  if (memo.has(frame)) return memo.get(frame);
  let shown = true;
  const parent = frame.parentFrame();
  if (parent) {
    const element = await frame.frameElement();
    shown = element !== null && (await frameShown(parent, memo)) && (await element.evaluate(pageProbe, 'judge')).visible;
    await element?.dispose();
  }
  memo.set(frame, shown);
  return shown;
}

// Opens the page, marks its controls in every same-origin frame, and returns
// the reference with a judge of description items.
export async function openReference(browser, url, viewport) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  await page.goto(url, { waitUntil: 'load', timeout: 60_000 });
  const origin = new URL(url).origin;
  // Drawn whole: nothing is skipped until scrolled to, so that every box is real.
  for (const frame of page.frames()) {
    await frame.addStyleTag({ content: '* { content-visibility: visible !important; }' }).catch(() => {});
  }
  const shownMemo = new Map();
  const controls = [];
  let frameNumber = 0;
  for (const frame of page.frames()) {
    if (frame.detached) continue;
    const sameOrigin = (() => { try { return new URL(frame.url()).origin === origin; } catch { return false; } })();
    if (frame !== page.mainFrame() && !sameOrigin) continue;
    const shown = await frameShown(frame, shownMemo);
    const documentHandle = await frame.evaluateHandle(() => document);
    const marked = await documentHandle.evaluate(pageProbe, 'mark', `f${frameNumber}-`);
    await documentHandle.dispose();
    for (const control of marked) controls.push({ ...control, visible: control.visible && shown, inFrame: frameNumber > 0 });
    frameNumber += 1;
  }
  const visibleControls = controls.filter((c) => c.visible);

  async function judgeItem(item) {
    let frame = page.mainFrame();
    if (item.frame !== undefined) {
      const frameElement = await page.$(item.frame).catch(() => null);
      frame = frameElement ? await frameElement.contentFrame() : null;
      await frameElement?.dispose();
      if (!frame) return { item, matches: 0, problem: 'frame not found' };
    }
    let handles;
    try {
      handles = await frame.$$(item.sel);
    } catch (err) {
      return { item, matches: 0, problem: `selector refused: ${err.message.split('\n')[0]}` };
    }
    try {
      if (handles.length === 0) return { item, matches: 0, problem: 'matches nothing' };
      // page.$() resolves to the first match: that element is the one judged.
      const judged = await handles[0].evaluate(pageProbe, 'judge');
      return { item, matches: handles.length, ref: judged.ref, visible: judged.visible && (await frameShown(frame, shownMemo)) };
    } finally {
      await Promise.all(handles.map((h) => h.dispose()));
    }
  }

  return {
    controls,
    visibleControls,
    // Judges each item ({sel, frame?}) and sums up what the description covers.
    async judge(items) {
      const judged = [];
      for (let i = 0; i < items.length; i += PARALLEL) {
        judged.push(...(await Promise.all(items.slice(i, i + PARALLEL).map(judgeItem))));
      }
      const coveredRefs = new Set(judged.filter((j) => j.visible && j.ref).map((j) => j.ref));
      return {
        listed: items.length,
        covered: visibleControls.filter((c) => coveredRefs.has(c.ref)).length,
        missed: visibleControls.filter((c) => !coveredRefs.has(c.ref)),
        hidden: judged.filter((j) => j.matches > 0 && !j.visible),
        notUnique: judged.filter((j) => j.matches > 1),
        unresolved: judged.filter((j) => j.matches === 0),
      };
    },
    close: () => page.close(),
  };
}
