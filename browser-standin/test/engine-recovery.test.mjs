// A browser whose connection drops is ended with its whole process group
// before the next one starts on the same profile, so that the next run finds
// the profile free instead of locked by a browser nobody drives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { BrowserEngine, engineOptions } from '../src/browser/engine/engine.mjs';

const options = engineOptions();
const hasChromium = fs.existsSync(options.executablePath);

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test(
  'after a dropped connection the old browser is gone and a new one serves the profile',
  { skip: !hasChromium && 'needs Chromium' },
  async (t) => {
    const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-engine-'));
    const engine = new BrowserEngine({ dataFolder, log: { info() {} }, ...options });
    t.after(async () => {
      await engine.closeAll();
      fs.rmSync(dataFolder, { recursive: true, force: true });
    });
    const first = await engine.acquire('default', { domainsAllowed: [] });
    const oldPid = first.browser.process().pid;
    // The driver loses the browser while its processes live on.
    await first.browser.disconnect();
    first.release();
    const second = await engine.acquire('default', { domainsAllowed: [] });
    t.after(() => second.release());
    assert.notEqual(second.browser.process().pid, oldPid);
    assert.equal(alive(oldPid), false, 'the old browser has been ended');
    const page = await second.newPage();
    assert.equal(await page.evaluate(() => 1 + 1), 2);
  },
);
