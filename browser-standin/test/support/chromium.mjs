// The Chromium that in-page tests drive directly, without a stand-in: where
// it is, and a headless browser of it over a pipe (no sandbox as root, which
// Chromium refuses to start with).
import { DEFAULT_CHROMIUM } from '../../src/browser/engine/engine.mjs';

export const CHROMIUM = process.env.QUILLET_CHROMIUM || DEFAULT_CHROMIUM;

export async function launchChromium() {
  const { default: puppeteer } = await import('puppeteer-core');
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    pipe: true,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
}
